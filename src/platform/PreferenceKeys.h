#pragma once

// Every key Velmora keeps in the user preferences store.
namespace velmora::prefkeys {
inline constexpr char kTopBarDefaultsSet[] = "topBarDefaultsSet";
inline constexpr char kShowMenuBar[] = "showMenuBar";
inline constexpr char kChangeMenuBarIcon[] = "changeMenuBarIcon";
inline constexpr char kRadioVolume[] = "radioVolume";
inline constexpr char kSkippedVersion[] = "skippedVersion";
inline constexpr char kNoQuitMessage[] = "noQuitMessage";
inline constexpr char kLastEmail[] = "lastEmail";
inline constexpr char kAnalyticsUUID[] = "kUUIDKEYFORANALYTICS";
inline constexpr char kUserUUID[] = "USERUUIDKEY";
// Whether a station that drops is reconnected; absent reads as true.
inline constexpr char kReconnectOnDrop[] = "reconnectOnDrop";
// Seconds of audio held ahead so that a drop that long goes unheard; the
// station starts that much later. Absent or 0: what the station sends at once.
inline constexpr char kDropMarginSeconds[] = "dropMarginSeconds";
// Whether a new title shows a desktop notification; absent reads as true.
inline constexpr char kTitleNotifications[] = "titleNotifications";
// Where the history window looks a title up on the web: an http(s) address,
// "%s" where the title goes; absent reads as TitleHistory::kDefaultSearchUrl.
inline constexpr char kTitleSearchUrl[] = "titleSearchUrl";
// The folder recordings go into (empty: the music folder's "Velmora").
inline constexpr char kRecordingFolder[] = "recordingFolder";
}  // namespace velmora::prefkeys
