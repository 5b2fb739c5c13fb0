// What the web suites share, set up once by their main before the first
// page: a throw-away HOME (the profile's cache folder, the NSS database),
// a test CA trusted in that database, one leaf certificate for web.test and
// evil.test (both mapped to 127.0.0.1 for the page engine), and the engine's
// flags (no GPU, no sandbox as root).
#pragma once

#include <functional>
#include <string>

class QWebEnginePage;

namespace webtest {

// The temporary HOME of this run.
const std::string& Home();
// PEM texts of the leaf certificate and its key; empty when the CA could
// not be made.
const std::string& LeafCertPem();
const std::string& LeafKeyPem();
// True when the CA is in the NSS database the engine reads (certutil ran).
bool TlsTrusted();
// Why it is not (for a skip message).
const std::string& TlsProblem();

// Runs Qt's events until `done` holds (true) or `ms` pass (false).
bool Wait(const std::function<bool()>& done, int ms);
// Evaluates `script` in the page's main world and waits (bounded) for the
// result's JSON text; empty when none came.
std::string Evaluate(QWebEnginePage* page, const std::string& script, int ms = 3000);
// The page's visible text (bounded wait).
std::string PlainText(QWebEnginePage* page, int ms = 3000);

}  // namespace webtest
