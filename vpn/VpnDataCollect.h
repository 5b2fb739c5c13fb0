// The collector of one login's measurements. For now it counts the web-API
// calls a login makes until its network is up; the counter is reported as
// "api_count" with the rest of the login's figures.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/singleton.h"

class VpnDataCollectLoginMgr {
public:
    static VpnDataCollectLoginMgr* Instance() { return CSingleton_T<VpnDataCollectLoginMgr>::Instance(); }

    // Starts the figures of a new login.
    void Init()
    {
        m_nApiCount.store(0, std::memory_order_relaxed);
        m_bStopCount.store(false, std::memory_order_release);
    }
    // The network of the login is up: later calls no longer count.
    void StopApiCount() { m_bStopCount.store(true, std::memory_order_release); }
    bool IsApiCountStopped() const { return m_bStopCount.load(std::memory_order_acquire); }
    // Counts one web-API call while the login is still being made.
    void CountApiCall()
    {
        if (!IsApiCountStopped()) m_nApiCount.fetch_add(1, std::memory_order_relaxed);
    }
    int32_t GetApiCount() const { return m_nApiCount.load(std::memory_order_relaxed); }

private:
    std::atomic<int32_t> m_nApiCount{0};
    std::atomic<bool> m_bStopCount{false};
};
