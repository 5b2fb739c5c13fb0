/*
 * Copies the wanted piece of the name into a buffer of its own, since a string view need not end
 * in a zero.
 */
#include "base/thread_name.h"

#include <pthread.h>

#include <algorithm>
#include <cstring>

namespace zv {

void NameThisThread(std::string_view name)
{
    name = name.substr(0, name.find(' '));
    // Linux refuses a thread name longer than 16 bytes, the zero included.
    char buf[16];
    const size_t n = std::min(name.size(), sizeof buf - 1);
    std::memcpy(buf, name.data(), n);
    buf[n] = '\0';
    if (n > 0) pthread_setname_np(pthread_self(), buf);
}

}  // namespace zv
