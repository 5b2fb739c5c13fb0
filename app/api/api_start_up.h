// The web-API client's part of the program's start: the settings manager's
// certificate-check switch and private server reach the request layer and the
// pipeline, the app's other TLS clients trust the provider's CA file, and the
// dynamic-domain service restores the stored region (no request is made).
#pragma once

void RuzApiStartUp();
