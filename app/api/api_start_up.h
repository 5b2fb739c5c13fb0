// The web-API client's part of the program's start: the settings manager's
// certificate-check switch and private server reach the request layer and the
// pipeline, and the app's other TLS clients trust the provider's CA file. The
// stored region is restored by the first of the start-up managers.
#pragma once

void RuzApiStartUp();
