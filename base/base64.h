// Standard Base64 (RFC 4648 alphabet, "=" padding) for binary values that
// travel as text: enciphered passwords, proof values, web-API reply fields.
// Strict decoding: no line breaks, spaces or URL-safe characters.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Characters of the encoding of `len` bytes, without a terminating zero.
constexpr size_t base64_encoded_length(size_t len) { return (len + 2) / 3 * 4; }
// Room to give base64_encode so that the text is complete and zero-terminated.
constexpr size_t base64_encode_buffer_size(size_t len) { return base64_encoded_length(len) + 1; }
// Largest number of bytes a text of `len` characters decodes to.
constexpr size_t base64_decoded_max(size_t len) { return (len + 3) / 4 * 3; }

// Writes at most `out_size` characters, cutting the text where the room ends,
// and a terminating zero only when room is left after the whole text; so a
// buffer of exactly base64_encoded_length() bytes gets no zero. Size buffers
// with base64_encode_buffer_size(). Returns the characters written, zero excluded.
size_t base64_encode(const void* in, size_t in_len, char* out, size_t out_size);

// `out_size` is the room on entry and the bytes written on return, whatever
// the result. Bytes beyond the room are dropped while the rest of the input
// is still checked. True only when the whole input is a valid encoding.
bool base64_decode(const char* in, size_t in_len, void* out, size_t& out_size);

std::string Base64Encode(std::string_view data);
// On false `out` holds the bytes decoded before the fault.
bool Base64Decode(std::string_view text, std::string& out);
// Base64url (RFC 4648 section 5) as JSON Web Tokens carry it: "-" and "_"
// read as "+" and "/", the padding put back up to a multiple of four, then
// decoded strictly as above. False for an empty text.
bool Base64UrlDecode(std::string_view text, std::string& out);
