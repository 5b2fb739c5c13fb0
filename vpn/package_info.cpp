/*
 * Guards one process-wide record with a mutex, so a reader copies either the old record or the new
 * one.
 */
#include "vpn/package_info.h"

PackageInfo g_AppInfo;

PackageInfo::Record PackageInfo::Get() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_record;
}

void PackageInfo::Set(const Record& record)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_record = record;
}

// Takes no lock itself: Set locks m_mutex, which is not recursive.
void PackageInfo::Reset() { Set(Record{}); }

std::string PackageInfo::GetPackage() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_record.app_type != 0 ? m_record.package : std::string();
}

int16_t PackageInfo::GetAppType() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_record.app_type;
}
