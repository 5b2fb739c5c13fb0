// The numeric result codes of the provider's web API with their texts, and the
// rules that turn one HTTP exchange (engine error, status, body) into the
// single result code that the rest of the service compares.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

struct VpnHttpErrorRow {
    int32_t code;
    const wchar_t* text;
};

// Every row of the table, in ascending order of code.
std::span<const VpnHttpErrorRow> GetZovoHttpCallErrorTable();
// The text of a server code, "未知错误" for a code the table lacks.
const wchar_t* GetZovoHttpCallError(int code);

// The service's result for the engine's transport error of an exchange:
// 0 for none, 101..107 and 109 for the known failures, and for anything else
// 0 when it lies in 200..599 (the status then decides) or -1.
int VpnHttpEngineResult(int engine_code);

// The service's result for a finished exchange with this HTTP status and
// body. A failed answer's "message" text, when there is one, goes to `message`.
int VpnHttpStatusResult(int status, const std::string& response, std::string& message);
