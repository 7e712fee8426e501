#include "delivery/windows/integrity_win.h"

#include "delivery/windows/resources_win.h"

#include <cstddef>
#include <vector>

namespace voxate::win {

namespace {

IntegrityReading::Access failure() {
    return GetLastError() == ERROR_ACCESS_DENIED ? IntegrityReading::Access::denied
                                                 : IntegrityReading::Access::unknown;
}

IntegrityReading tokenIntegrity(HANDLE process) {
    KernelHandle token;
    if (OpenProcessToken(process, TOKEN_QUERY, token.out()) == 0)
        return {failure(), 0};
    DWORD size = 0;
    GetTokenInformation(token.get(), TokenIntegrityLevel, nullptr, 0, &size);
    if (size == 0)
        return {failure(), 0};
    std::vector<std::byte> buffer(size);
    if (GetTokenInformation(token.get(), TokenIntegrityLevel, buffer.data(), size, &size) == 0)
        return {failure(), 0};
    const auto* label = reinterpret_cast<const TOKEN_MANDATORY_LABEL*>(buffer.data());
    PSID sid = label->Label.Sid;
    if (sid == nullptr || IsValidSid(sid) == 0 || *GetSidSubAuthorityCount(sid) == 0)
        return {IntegrityReading::Access::unknown, 0};
    // The level is the last sub-authority of the label's SID.
    return {IntegrityReading::Access::read,
            *GetSidSubAuthority(sid, static_cast<DWORD>(*GetSidSubAuthorityCount(sid) - 1))};
}

} // namespace

IntegrityReading processIntegrity(DWORD processId) {
    if (processId == 0)
        return {};
    const KernelHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
    if (!process)
        return {failure(), 0};
    return tokenIntegrity(process.get());
}

IntegrityReading ownIntegrity() { return tokenIntegrity(GetCurrentProcess()); }

bool runsHigher(const IntegrityReading& target, const IntegrityReading& own) {
    using Access = IntegrityReading::Access;
    switch (target.access) {
    case Access::read:
        // Our own level unreadable: taken as an ordinary program's, the usual case, so that an
        // administrator's window is still recognised.
        return target.level > (own.access == Access::read ? own.level : kMediumIntegrity);
    case Access::denied:
        // Limited query rights are granted on every process of our own user at or below our
        // level. What refuses them is a process whose access list admits only administrators
        // or the system: an elevated program, a service's window, another user's program. Keys
        // into the first two are dropped just the same; for the third a review panel instead
        // of typing costs little, a silent loss would not.
        return true;
    case Access::unknown:
        // The process is gone (its window with it) or tells no level: there is nothing that
        // could drop the keys, and the delivery fails on its own if the window is gone.
        return false;
    }
    return false;
}

bool windowRunsElevated(HWND window) {
    if (window == nullptr)
        return false;
    DWORD processId = 0;
    GetWindowThreadProcessId(window, &processId);
    if (processId == 0 || processId == GetCurrentProcessId())
        return false;
    return runsHigher(processIntegrity(processId), ownIntegrity());
}

} // namespace voxate::win
