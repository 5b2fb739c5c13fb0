// The payload of a dotted bearer token (header.payload.signature, the payload
// Base64 JSON) and whether the token and its refresh token can still be used.
// Server times are moved onto the local clock by taking the moment the pair
// was received as the local moment of the token's issue time ("isa").
// VpnTokenHelper judges the client's own token, VpnZovoTokenHelper the
// maker-account token. A helper is a plain value; the token manager guards
// the ones it keeps.
#pragma once

#include <cstdint>
#include <string>

#include "core/other/config.h"

class VpnTokenHelper {
public:
    VpnTokenHelper() = default;
    VpnTokenHelper(const VpnTokenHelper&) = default;
    VpnTokenHelper& operator=(const VpnTokenHelper&) = default;

    // Reads the payload of `info.strToken`; on success the helper holds the
    // pair and the payload. On failure the helper is left as it was. The
    // signature is not checked. No token text reaches the log.
    virtual bool Parse(const VpnTokenInfo& info);
    // True when the access (refresh) token can no longer be used; an
    // unparsed helper's tokens cannot.
    virtual bool IsTokenTimeout();
    virtual bool IsRefreshTokenTimeout();
    // Seconds until the access token's validity ends, 0 when it has.
    virtual uint32_t CalcRefreshInterval();
    virtual void Clear();
    virtual bool IsZovoToken() const { return false; }
    virtual bool _IsTokenValid();
    virtual bool _IsRefreshTokenValid();
    virtual ~VpnTokenHelper() = default;

    // The validity tests at a given local Unix time, without log lines.
    bool IsTokenValidAt(int64_t now) const;
    bool IsRefreshTokenValidAt(int64_t now) const;
    // Seconds of validity given up before the server's expiry: 120 for the
    // client token, 60 for the maker-account token.
    int64_t Margin() const { return IsZovoToken() ? 60 : 120; }

    const VpnTokenInfo& GetTokenInfo() const { return m_tokenInfo; }
    uint64_t GetExp() const { return m_nExp; }
    const std::string& GetSer() const { return m_strSer; }
    uint64_t GetIsa() const { return m_nIsa; }
    const std::string& GetDeviceId() const { return m_strDeviceId; }
    const std::string& GetIss() const { return m_strIss; }
    int32_t GetUid() const { return m_nUid; }
    bool IsParsed() const { return m_bParsed; }

protected:
    struct Payload {
        uint64_t exp = 0;
        std::string ser;
        uint64_t isa = 0;
        std::string device_id;
        std::string iss;
        int32_t uid = 0;
    };
    // Decodes and reads the payload; `full` also reads the device id, iss and
    // uid. Logs with `tag` ("[VpnTokenHelper]") on failure.
    static bool ReadPayload(const std::string& token, const char* tag, bool full, Payload& out);
    // creation + (expiry - isa) - margin >= now, in checked signed arithmetic:
    // any zero input, an expiry not after isa, a time beyond the signed range
    // or an overflowing sum is expired.
    static bool ValidAt(uint64_t creation, uint64_t expiry, uint64_t isa, int64_t margin, int64_t now);
    void Assign(const VpnTokenInfo& info, const Payload& p);
    // The validity of the access (refresh) token now; when it has run out,
    // one line headed `what` gives the times it was judged by.
    bool ValidNowOrLog(bool refresh, const char* what) const;

    VpnTokenInfo m_tokenInfo;
    uint64_t m_nExp = 0;
    std::string m_strSer;
    uint64_t m_nIsa = 0;
    std::string m_strDeviceId;
    std::string m_strIss;
    int32_t m_nUid = 0;
    bool m_bParsed = false;
};

class VpnZovoTokenHelper : public VpnTokenHelper {
public:
    // Reads only "ser", "isa" and "exp".
    bool Parse(const VpnTokenInfo& info) override;
    // No parsed test: an unparsed helper has zero times and so is expired.
    bool IsTokenTimeout() override;
    bool IsRefreshTokenTimeout() override;
    bool IsZovoToken() const override { return true; }
    bool _IsTokenValid() override;
    bool _IsRefreshTokenValid() override;
};
