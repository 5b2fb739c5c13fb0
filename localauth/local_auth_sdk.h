/* The local authorization service's exported interface: start it with a
 * configuration document, register the one callback that receives the events
 * it raises and the acknowledgements of the events posted to it, post events,
 * stop it. Texts handed in stay the caller's (they are copied); texts handed
 * to the callback are valid during the call only. */
#ifndef LOCALAUTH_LOCAL_AUTH_SDK_H
#define LOCALAUTH_LOCAL_AUTH_SDK_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* request id, zero-terminated UTF-8 JSON, the registered user data. Called on
 * the service's worker threads, possibly several at once. */
typedef void (*LocalAuthSDKCallback)(uint64_t request_id, const char* json, void* user_data);

/* 0 started; 1 a client of the provider could not be made or the server did
 * not start; 3 the document is not a usable configuration; 4 already running.
 * "", blanks or "{}" select the default document. */
int LocalAuthSDK_Initialize(const char* config_json);

/* 0 registered (a null callback stops delivery); 2 not running. */
int LocalAuthSDK_RegisterCallback(LocalAuthSDKCallback callback, void* user_data);

/* The request id (1, 2, ...) of the accepted event; 0 when the service is not
 * running or cannot take more work (the event is dropped). */
uint64_t LocalAuthSDK_PostEventAsync(int32_t event_type, const char* json);

/* 0 stopped; 1 the server's stop failed (stopped all the same); 2 not running.
 * Returns once the server is stopped and every event task has finished. */
int LocalAuthSDK_Shutdown(void);

/* Releases a text the service allocated. */
void LocalAuthSDK_FreeString(char* text);

#ifdef __cplusplus
}

#include <string>

namespace localauth {
// The document "", blanks and "{}" select (the compiled-in one when `text`
// is empty); the daemon sets it from its own configuration file.
void SetDefaultConfigDocument(std::string text);
std::string DefaultConfigDocument();
}  // namespace localauth
#endif

#endif
