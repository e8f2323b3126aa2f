// DOS file services over the host file system.
//
// Paths may use "\" or "/" and may start with a drive letter: C: is "/"
// unless KOBALIN_DRIVE_C names another directory, any other letter X is
// KOBALIN_DRIVE_X (an unmapped drive does not exist). Lookup is
// case-insensitive one component at a time, an exact match preferred, so the
// upper-cased names of the command line find the real files; a new file gets
// the name as given. Names longer than 8.3 are kept whole. Every operation
// reports success or failure and leaves no error state behind.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

enum : uint8_t {
    AttrReadOnly = 0x01,
    AttrHidden = 0x02,
    AttrSystem = 0x04,
    AttrVolume = 0x08,
    AttrDirectory = 0x10,
    AttrArchive = 0x20,
    AttrAnyFile = 0x3F,
};

struct DosDateTime {
    int year = 1980, month = 1, day = 1;   // year 1980-2107
    int hour = 0, minute = 0, second = 0;  // second is even after packing
};

// Packed DOS date (high 16 bits) and time (low 16 bits), local time.
uint32_t PackDosDateTime(const DosDateTime& dt);
DosDateTime UnpackDosDateTime(uint32_t packed);
// Unix time <-> packed DOS date and time in local time (clamped to 1980-2107).
uint32_t UnixToDosDateTime(int64_t unixTime);
int64_t DosDateTimeToUnix(uint32_t packed);

// A path without a drive is a host path, relative to the working directory
// or absolute from "/".
// Host path for a DOS path: drive mapped, separators turned, every existing
// component matched case-insensitively; components that do not exist are kept
// as given. False when the drive is not mapped.
bool DosToHostPath(std::string_view dosPath, std::string* hostPath);
// Full DOS form of a path ("C:\DIR\NAME"), from the current drive and directory.
std::string DosFullPath(std::string_view dosPath);
// Current drive letter ('C') and directory ("\HOME\USER", "\" at the root).
char DosCurrentDrive();
std::string DosCurrentDir();
// True when the drive letter is mapped.
bool DosDriveExists(char drive);

// DOS wildcard match, case-insensitive: "*" and "?"; "*.*" matches every name.
bool DosWildcardMatch(std::string_view pattern, std::string_view name);

struct DosSearchRec {
    std::string name;
    int64_t size = 0;
    uint32_t time = 0;  // packed date and time
    int64_t mtime = 0;  // modification time, seconds since 1970 (UTC), to the second
    uint32_t mode = 0;  // the host's file type and permission bits (st_mode)
    uint8_t attr = 0;
    bool link = false;  // the entry itself is a symbolic link (attr describes its target)
    // Search state, owned by the record: copy a record only after DosFindClose.
    void* dir = nullptr;
    std::string hostDir, pattern;
    uint8_t wantAttr = 0;
};
// Finds the first entry matching `spec` (directory part plus wildcard name).
// Plain files always match; hidden, system and directory entries only when
// their bits are in `attr`. Entries "." and ".." are never returned.
bool DosFindFirst(std::string_view spec, uint8_t attr, DosSearchRec* rec);
bool DosFindNext(DosSearchRec* rec);
// Releases the search; DosFindFirst/Next release it themselves when they fail.
void DosFindClose(DosSearchRec* rec);

enum DosOpenMode { DosReadOnly, DosWriteOnly, DosReadWrite };

struct DosFile {
    int fd = -1;
    int readError = 0;  // errno of a failed read of DosReadLine, 0 when none
};
// Opens an existing file; a read-only file (see DosGetAttr) only for reading.
bool DosOpen(DosFile* f, std::string_view name, DosOpenMode mode);
// Creates or truncates a file, opened for reading and writing; a read-only
// file is left alone and the call fails.
bool DosCreate(DosFile* f, std::string_view name);
// Opens the entry `name` of directory `dir` for reading and writing without
// ever following a symbolic link at the name: with `create` a new file that
// must not exist yet, else an existing regular file. `name` is one component
// (no separator, not "." or ".."); it is used exactly as given.
bool DosOpenInDirectory(DosFile* f, std::string_view dir, std::string_view name, bool create);
// True when the paths `a` and `b` name the same directory entry: the same
// directory (links and case resolved) and names equal ignoring case.
bool DosSameEntry(std::string_view a, std::string_view b);
// Reads up to n bytes; *got is 0 at the end of the file.
bool DosRead(DosFile* f, void* buf, size_t n, size_t* got);
bool DosWrite(DosFile* f, const void* buf, size_t n);
bool DosSeek(DosFile* f, int64_t pos);
int64_t DosTell(DosFile* f);
int64_t DosFileSize(DosFile* f);
bool DosTruncate(DosFile* f);  // cuts the file at the current position
bool DosClose(DosFile* f);
bool DosGetFileTime(DosFile* f, uint32_t* packed);
bool DosSetFileTime(DosFile* f, uint32_t packed);
// Sets the modification (and access) time to `seconds` since 1970, UTC.
bool DosSetFileUnixTime(DosFile* f, int64_t seconds);
// Gives the file the read and write bits of `mode` that the umask lets
// through; execute, set-id and sticky bits are never set (an upload is data).
bool DosApplyReceivedMode(DosFile* f, uint32_t mode);

// Reads one text line (CR LF or LF ends it, neither is kept), at most maxLen
// characters kept; false at the end of the file, or on a read error (then
// readError says which).
bool DosReadLine(DosFile* f, std::string* line, size_t maxLen = 255);
// Appends text to a file, creating it when missing.
bool DosAppendText(std::string_view name, std::string_view text);

bool DosExists(std::string_view name);
bool DosIsDirectory(std::string_view name);
bool DosRename(std::string_view from, std::string_view to);
bool DosDelete(std::string_view name);  // fails on a read-only file
bool DosMkDir(std::string_view name);
bool DosRmDir(std::string_view name);
// Attributes: directory 10h, archive 20h for a regular file, system 04h for
// anything else, hidden 02h for a name beginning with ".", read-only 01h when
// the write permission is missing.
bool DosGetAttr(std::string_view name, uint8_t* attr);
// Read-only sets or clears the write permission; hidden, system and archive
// are kept in an extended attribute (false where the file system has none).
bool DosSetAttr(std::string_view name, uint8_t attr);
bool DosGetFileDate(std::string_view name, uint32_t* packed);
bool DosSetFileDate(std::string_view name, uint32_t packed);
bool DosFileSizeOf(std::string_view name, int64_t* size);

// Free and total bytes of a drive (0 = current drive, 1 = A, 3 = C); -1 when unknown.
int64_t DosDiskFree(int drive);
int64_t DosDiskSize(int drive);
// Volume label of a drive, false when it has none.
bool DosVolumeLabel(int drive, std::string* label);
// Bytes the process may still allocate (free heap space).
int64_t DosFreeMemory();
