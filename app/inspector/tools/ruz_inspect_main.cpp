// ruz-inspect: the scenes' side of the test build's inspector. Sends each
// request (one JSON object per argument) to the inspector's socket and prints
// each reply on a line; with --png FILE the image of a grab goes to FILE
// (0600) in place of the reply's Base64. A REQUEST of "-" is one line read
// from standard input, so what is typed (a password) is never on a command
// line. Talks only to a program of its own user.
//
//   ruz-inspect [--timeout MS] [--png FILE] SOCKET REQUEST...
// Exit status: 0 every reply ok, 1 a reply not ok, 2 no connection or no
// reply in time, 3 the listener is another user's, 64 usage.
#include <fcntl.h>
#include <unistd.h>

#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "app/inspector/inspector_client.h"

namespace {

int Usage()
{
    std::fprintf(stderr, "usage: ruz-inspect [--timeout MS] [--png FILE] SOCKET REQUEST...\n");
    return 64;
}

bool WritePng(const std::string& path, const QByteArray& png)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    bool ok = ::write(fd, png.constData(), size_t(png.size())) == ssize_t(png.size());
    return ::close(fd) == 0 && ok && !png.isEmpty();
}

}  // namespace

int main(int argc, char** argv)
{
    int timeoutMs = 10000;
    std::string png;
    int i = 1;
    for (; i < argc && std::strncmp(argv[i], "--", 2) == 0; ++i) {
        if (std::strcmp(argv[i], "--timeout") == 0 && i + 1 < argc)
            timeoutMs = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--png") == 0 && i + 1 < argc)
            png = argv[++i];
        else
            return Usage();
    }
    if (argc - i < 2 || timeoutMs <= 0)
        return Usage();
    InspectorClient client;
    std::string error;
    InspectorClient::Open opened = client.open(argv[i++], &error);
    if (opened != InspectorClient::Open::kOpen) {
        std::fprintf(stderr, "ruz-inspect: %s\n", error.c_str());
        return opened == InspectorClient::Open::kForeignListener ? 3 : 2;
    }
    int status = 0;
    for (; i < argc; ++i) {
        QByteArray request(argv[i]);
        if (request == "-") {
            std::string in;
            if (!std::getline(std::cin, in) || in.empty()) {
                std::fprintf(stderr, "ruz-inspect: no request on standard input\n");
                return 64;
            }
            request = QByteArray::fromStdString(in);
        }
        QByteArray line;
        if (!client.call(request, &line, timeoutMs)) {
            std::fprintf(stderr, "ruz-inspect: no reply within %d ms\n", timeoutMs);
            return 2;
        }
        QJsonObject reply = QJsonDocument::fromJson(line).object();
        if (!png.empty() && reply.contains("png")) {
            if (!WritePng(png, QByteArray::fromBase64(reply.value("png").toString().toLatin1()))) {
                std::fprintf(stderr, "ruz-inspect: cannot write %s\n", png.c_str());
                status = 1;
            }
            reply.remove("png");
            reply["file"] = QString::fromStdString(png);
            line = QJsonDocument(reply).toJson(QJsonDocument::Compact);
        }
        if (!reply.value("ok").toBool())
            status = 1;
        std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
        std::fputc('\n', stdout);
    }
    return status;
}
