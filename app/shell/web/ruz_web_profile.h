// The application's one web profile: every page the program shows runs in
// it. Named ("Razeduzo"), so its storage, cookies and cache stay in the
// user's cache folder between starts; its user agent is the build's.
#pragma once

class QWebEngineProfile;

class RuzWebProfile {
public:
    // Made on first use (on the main thread, with the application object
    // alive) and owned by the application object.
    static QWebEngineProfile* shared();
    // The storage folder below the cache folder.
    static const char* kFolderName;
};
