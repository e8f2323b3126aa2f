// SDOS commands on files: ATTRIB, TYPE (a page per step with the pager),
// COPY (a block per step; from CON a key per step), REN/RENAME, DEL/ERASE and
// DELNUL (after a confirmation, a file per step) and SIZE. DEL and DELNUL
// never delete a read-only file, a hidden or system one, or the file that is
// being received.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

void SdosAttrib(std::string_view arg);
void SdosType(std::string_view arg);
void SdosCopy(std::string_view arg);
void SdosRen(std::string_view arg);
void SdosDel(std::string_view arg);
void SdosDelNul(std::string_view arg);
void SdosSize(std::string_view arg);

void SdosTypePageStep();
void SdosTypePagerStep();
void SdosCopyBlockStep();
void SdosCopyConStep();
void SdosDelAnswerStep();
void SdosDelFileStep();
void SdosDelNulAnswerStep();
void SdosDelNulFileStep();
// Closes whatever a command left open (start-up and tests).
void SdosFileCommandsReset();

// Source and target of COPY and REN: the non-space characters before and
// after the first space.
void SdosSplitTwo(std::string_view arg, std::string* source, std::string* target);
// True when DEL and DELNUL may delete a file of this name and attribute byte.
bool SdosDeletable(const std::string& name, uint8_t attr);
