// What the program installs of the messaging layer beside the MQTT sessions:
// the message table and centre, the web-page router, the dialog queue's
// owner, and the message list in the main window's screen registry.
#pragma once

void RegisterMessagingWithProgram();

// The notice pop-up window's root controller ("RuzMacAccountAdvViewController").
void RegisterAdvertWindows();
