// Leak-checker defaults for every app test binary. Qt keeps process-lifetime
// allocations in its own libraries (font databases, plug-in loaders, the
// platform integration) and frees some only at exit, which LeakSanitizer
// reports as leaks; those libraries are named here, never our own code.
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libQt6Core\n"
           "leak:libQt6Gui\n"
           "leak:libQt6Widgets\n"
           "leak:libQt6DBus\n"
           "leak:libQt6WebEngineCore\n"
           "leak:libfontconfig\n"
           "leak:libdbus-1\n"
           "leak:libglib-2.0\n";
}
