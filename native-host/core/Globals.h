// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include <atomic>
#include <sys/types.h>

// Build-time identity and switches; CMake may override them.
#ifndef VEXLO_APP_VERSION
#define VEXLO_APP_VERSION "3.7.5"
#endif
#ifndef VEXLO_CWS_EXTENSION_ID
#define VEXLO_CWS_EXTENSION_ID "ndcfkgpmaohbjelinkcgfpahbmdoelji"
#endif
// The copy of the extension in this repository, loaded unpacked: its fixed
// key gives it this id. Empty when a build allows only the published one.
#ifndef VEXLO_BUNDLED_EXTENSION_ID
#define VEXLO_BUNDLED_EXTENSION_ID "hnmnggmoibpopehdkjaajimboklgidha"
#endif
#ifndef VEXLO_STORE_HOST
#define VEXLO_STORE_HOST "https://chromewebstore.google.com"
#endif
#ifndef VEXLO_DEBUG_LOGGING
#define VEXLO_DEBUG_LOGGING 1
#endif

namespace vexlo {

inline constexpr char APP_VERSION[] = VEXLO_APP_VERSION;
inline constexpr char CWS_EXTENSION_ID[] = VEXLO_CWS_EXTENSION_ID;
inline constexpr char BUNDLED_EXTENSION_ID[] = VEXLO_BUNDLED_EXTENSION_ID;
inline constexpr char CWS_URL[] = VEXLO_STORE_HOST "/detail/vexlo/" VEXLO_CWS_EXTENSION_ID;
inline constexpr bool DEBUG_LOGGING = VEXLO_DEBUG_LOGGING != 0;
// Files in the home folder.
inline constexpr char DEBUG_LOG_FILE[] = "vexlo_debug.log";
inline constexpr char eventTapLockFile[] = ".vexlo_eventtap.lock";

inline constexpr double showUIDelay = 0.15;

inline constexpr char ctrlTabNotificationName[] = "com.vexlo.ctrlTab";
inline constexpr char ctrlReleaseNotificationName[] = "com.vexlo.ctrlRelease";
inline constexpr char leaderResignedNotificationName[] = "com.vexlo.leaderResigned";
inline constexpr char showConfigNotificationName[] = "com.vexlo.showConfig";
inline constexpr char copyUrlNotificationName[] = "com.vexlo.copyUrl";
inline constexpr char shortcutsChangedNotificationName[] = "com.vexlo.shortcutsChanged";

// Process-wide state; every instance has its own copy.
extern pid_t myProcessId;
extern std::atomic<bool> isEventTapLeader;
extern std::atomic<bool> allowConfigUI;

} // namespace vexlo
