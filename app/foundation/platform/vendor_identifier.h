// The device identifier the application hands to its keychain at start: the
// same on every start on one machine, unlinkable to the machine's own id by
// anyone who sees it (an application-specific HMAC of machine-id(5), as
// systemd's app-specific ids), and random when the machine has no id.
#pragma once

#include <string>
#include <string_view>

// The identifier for a machine-id text (32 hex digits, an optional trailing
// newline), as upper-case 8-4-4-4-12 text of a version-4 UUID; the empty text
// when `machine_id` is no valid machine id (missing, "uninitialized", all zero).
std::string DeriveVendorIdentifier(std::string_view machine_id);

// A fresh random version-4 UUID in the same form.
std::string RandomVendorIdentifier();

// The identifier derived from the file at `machine_id_path`, or a random one
// when the file is missing or holds no valid machine id.
std::string VendorIdentifier(const std::string& machine_id_path = "/etc/machine-id");
