#pragma once

// Whether another program runs with higher rights than ours: the system drops keys sent into a
// window of a process with a higher integrity level without telling the sender, so a delivery
// there must not be tried. Qt-free: the Windows application and the tests under Wine share it.

#include <windows.h>

namespace voxate::win {

// What could be learnt of a process's integrity level.
struct IntegrityReading {
    enum class Access {
        read,    // `level` holds the level's RID (SECURITY_MANDATORY_*_RID)
        denied,  // the process or its token refused to be queried
        unknown, // no such process any more, or it tells no level
    };
    Access access = Access::unknown;
    DWORD level = 0;
};

// A level of 0x2000, an ordinary program of a signed-in user.
constexpr DWORD kMediumIntegrity = SECURITY_MANDATORY_MEDIUM_RID;

IntegrityReading processIntegrity(DWORD processId);
IntegrityReading ownIntegrity();
// Whether a program read as `target` runs above one read as `own`. Pure.
bool runsHigher(const IntegrityReading& target, const IntegrityReading& own);
// Whether `window`'s program runs above this one; false for null or a window that is gone.
bool windowRunsElevated(HWND window);

} // namespace voxate::win
