// The one source of a target that makes a precompiled header the other
// targets of its kind reuse (cmake/ZvModule.cmake, ZV_PCH).
#ifdef ZV_PCH_HOST_MAIN
int main() { return 0; }
#endif
