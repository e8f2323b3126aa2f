// SDOS commands on directories and drives: DIR (long listing one entry per
// step, wide listing in one step, the pager, totals), VOL, CD/CHDIR,
// MD/MKDIR, RD/RMDIR, FREE and CLS.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

void SdosDir(std::string_view arg);
void SdosVol(std::string_view arg);
void SdosCd(std::string_view arg);
void SdosMd(std::string_view arg);
void SdosRd(std::string_view arg);
void SdosFree(std::string_view arg);
void SdosCls(std::string_view arg);

// Steps 1 (next entry), 6 (pager answer) and 7 (the wide listing).
void SdosDirEntryStep();
void SdosDirPagerStep();
void SdosDirWideStep();
// Closes a listing left open (start-up and tests).
void SdosDirReset();

// The volume label of a drive with its dots removed; "" when it has none.
std::string SdosVolumeLabel(char drive);
// The DIR /T column: 8 characters of estimated time at the link speed.
std::string SdosTransferTime(int64_t size);
