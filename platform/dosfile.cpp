/*
 * Gives the program DOS-style file access on a POSIX host. Names go through ResolveHost, which
 * maps a drive letter to a host directory, turns separators and matches existing components
 * without regard to case; HostToDos does the reverse for the current drive and directory. Calls on
 * an open file work on the descriptor in DosFile, where -1 means closed, and searches keep a
 * sorted list of names in DosSearchRec until it is used up or closed. Attributes come from the
 * host's mode bits, helped by one extended attribute, and times are converted to and from the
 * packed DOS form.
 */
#include "platform/dosfile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

namespace {

bool IsSep(char c) {
    return c == '/' || c == '\\';
}

char Lower(char c) {
    // The step through unsigned char is needed because tolower is undefined for negative values,
    // which a plain char above 127 can have.
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

bool SameIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

bool HasDrive(std::string_view p) {
    return p.size() >= 2 && p[1] == ':' && std::isalpha(static_cast<unsigned char>(p[0]));
}

char UpperDrive(char c) {
    return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

// Host directory of a drive letter as configured, trailing separators removed
// (the root stays "/").
bool DriveRoot(char drive, std::string* root) {
    drive = UpperDrive(drive);
    if (drive < 'A' || drive > 'Z') return false;
    char var[] = "KOBALIN_DRIVE_X";
    // The index is that of the last character before the terminating zero, the X.
    var[sizeof var - 2] = drive;
    const char* env = getenv(var);
    std::string dir;
    // An unset or empty variable means the drive does not exist, except C, which then is the
    // host's root. Whether the directory exists is not looked at here.
    if (env && *env)
        dir = env;
    else if (drive == 'C')
        dir = "/";
    else
        return false;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    *root = dir;
    return true;
}

// The drive root in canonical form, for comparing with the working directory.
bool CanonicalDriveRoot(char drive, std::string* root) {
    std::string dir;
    if (!DriveRoot(drive, &dir)) return false;
    char buf[PATH_MAX];
    // getcwd returns a path without symbolic links, so the root must be free of them too or the
    // prefix comparison would miss. When realpath fails the configured text is used.
    if (realpath(dir.c_str(), buf)) dir = buf;
    *root = dir;
    return true;
}

std::string WorkingDir() {
    char buf[PATH_MAX];
    if (!getcwd(buf, sizeof buf)) return "/";
    return buf;
}

// Length of `root` as a directory prefix of the absolute path `path`, or -1.
int PrefixLength(const std::string& root, const std::string& path) {
    if (root == "/") return 1;
    if (path.compare(0, root.size(), root) != 0) return -1;
    // The match must end at a component: "/srv/dos" holds "/srv/dos/in" but not "/srv/dosfiles".
    if (path.size() != root.size() && path[root.size()] != '/') return -1;
    return static_cast<int>(root.size());
}

// The drive whose directory holds `hostAbs` most closely, and the rest of the
// path in DOS form. Without any such drive the path is shown as if on C:.
void HostToDos(const std::string& hostAbs, char* drive, std::string* dir) {
    int best = -1;
    char bestDrive = 'C';
    for (char d = 'A'; d <= 'Z'; d++) {
        std::string root;
        if (!CanonicalDriveRoot(d, &root)) continue;
        int len = PrefixLength(root, hostAbs);
        // The longest root wins. With equal lengths the earlier letter stays, so A is chosen when
        // A and C name the same directory.
        if (len > best) {
            best = len;
            bestDrive = d;
        }
    }
    // A length of 1 means the root "/", whose slash must stay. For the root "/srv/dos" and the
    // path "/srv/dos/in", the 8 leading characters go and "/in" is left, which becomes "\in".
    std::string rest = best < 0 ? hostAbs : hostAbs.substr(best == 1 ? 0 : best);
    std::replace(rest.begin(), rest.end(), '/', '\\');
    // A path equal to the drive's directory leaves nothing, and its DOS form is "\".
    if (rest.empty() || rest[0] != '\\') rest.insert(rest.begin(), '\\');
    *drive = bestDrive;
    *dir = rest;
}

// Runs of separators count as one and empty components never appear. A leading separator is lost
// too, so the caller must note beforehand whether the path was absolute.
std::vector<std::string> SplitComponents(std::string_view path) {
    std::vector<std::string> parts;
    size_t i = 0;
    while (i < path.size()) {
        while (i < path.size() && IsSep(path[i])) i++;
        size_t start = i;
        while (i < path.size() && !IsSep(path[i])) i++;
        if (i > start) parts.emplace_back(path.substr(start, i - start));
    }
    return parts;
}

// Applies "." and ".." to a component list; ".." never climbs above the base
// when `clampAtBase` (a drive root), otherwise an excess ".." is kept.
std::vector<std::string> Normalise(const std::vector<std::string>& parts, bool clampAtBase) {
    std::vector<std::string> out;
    for (const std::string& p : parts) {
        if (p == ".") continue;
        if (p == "..") {
            // A kept ".." cannot be cancelled by the next one, so they pile up: "a/../../b"
            // becomes "../b" without the clamp and "b" with it.
            if (!out.empty() && out.back() != "..")
                out.pop_back();
            else if (!clampAtBase)
                out.push_back(p);
            continue;
        }
        out.push_back(p);
    }
    return out;
}

// The entry of directory `dir` named `name`: the exact name when it exists,
// else the first case-insensitive match in byte order, else nothing.
bool MatchEntry(const std::string& dir, const std::string& name, std::string* found) {
    std::string exact = dir.empty() ? name : (dir == "/" ? "/" + name : dir + "/" + name);
    struct stat st;
    // lstat makes a dangling link count as an existing entry. An empty directory name stands for
    // the working directory.
    if (lstat(exact.empty() ? "." : exact.c_str(), &st) == 0) {
        *found = name;
        return true;
    }
    DIR* d = opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return false;
    bool any = false;
    while (struct dirent* e = readdir(d)) {
        if (!SameIgnoringCase(e->d_name, name)) continue;
        // readdir gives no particular order, so the smallest name is kept to make the answer
        // repeatable: of "File" and "file", "File" wins because capitals sort first.
        if (!any || strcmp(e->d_name, found->c_str()) < 0) *found = e->d_name;
        any = true;
    }
    closedir(d);
    return any;
}

std::string JoinHost(const std::string& base, const std::string& name) {
    if (base.empty()) return name;
    if (base.back() == '/') return base + name;
    return base + "/" + name;
}

// Host path: drive mapped, separators turned, existing components matched
// case-insensitively; with `keepLast` the last component is kept as given.
bool ResolveHost(std::string_view dosPath, bool keepLast, std::string* host) {
    // The path is built from a base directory and a component list. The branches below choose the
    // base and whether ".." may climb above it; the rest is the same for each form of path. A
    // plain relative path keeps an empty base and may climb.
    std::string base;
    std::string_view rest = dosPath;
    std::vector<std::string> parts;
    bool clamp = false;
    if (HasDrive(dosPath)) {
        char drive = UpperDrive(dosPath[0]);
        if (!DriveRoot(drive, &base)) {
            errno = ENOENT;  // an unmapped drive does not exist
            return false;
        }
        rest = dosPath.substr(2);
        clamp = true;  // ".." never leaves the drive
        // Only the current drive has a current directory here. "D:X" while C is current is
        // therefore taken from the root of D.
        if ((rest.empty() || !IsSep(rest[0])) && drive == DosCurrentDrive()) {
            // Relative to the current directory of the current drive.
            CanonicalDriveRoot(drive, &base);
            parts = SplitComponents(DosCurrentDir());
        }
    } else if (!rest.empty() && rest[0] == '\\') {
        // "\IN" is on the current drive, as on DOS; a host path of the
        // current drive's tree when that drive is not the host's root.
        if (!CanonicalDriveRoot(DosCurrentDrive(), &base)) base = "/";
        clamp = true;
    } else if (!rest.empty() && IsSep(rest[0])) {
        base = "/";  // "/srv/files": a host path
        clamp = true;
    }
    for (std::string& p : SplitComponents(rest)) parts.push_back(std::move(p));
    parts = Normalise(parts, clamp);
    std::string out = base;
    bool searching = true;
    for (size_t i = 0; i < parts.size(); i++) {
        std::string name = parts[i];
        bool last = i + 1 == parts.size();
        // After the first component that is not found, the remaining ones are kept as typed. A
        // ".." that is still here leads out of a relative path and names no entry to match. The
        // last component is left alone for DosRename, which needs the new spelling.
        if (searching && name != ".." && !(last && keepLast)) {
            std::string found;
            if (MatchEntry(out, name, &found))
                name = found;
            else
                searching = false;  // nothing below a missing directory
        }
        out = JoinHost(out, name);
    }
    if (out.empty()) out = ".";
    *host = out;
    return true;
}

// stat follows links, so a dangling link counts as missing for the callers of this function.
bool HostStat(std::string_view name, struct stat* st) {
    std::string host;
    if (!DosToHostPath(name, &host)) return false;
    return stat(host.c_str(), st) == 0;
}

bool IsReadOnly(const struct stat& st) {
    // One class decides, in the order owner, group, others: a file whose owner lacks the write bit
    // is read-only for that owner even if the group may write.
    if (st.st_uid == geteuid()) return (st.st_mode & S_IWUSR) == 0;
    if (st.st_gid == getegid()) return (st.st_mode & S_IWGRP) == 0;
    return (st.st_mode & S_IWOTH) == 0;
}

// Hidden, system and archive bits that DOS would keep in the directory entry
// are kept in an extended attribute of one byte where the file system allows.
const char kAttrXattr[] = "user.kobalin.dosattrib";
// Only these three bits are taken from the stored byte; read-only and directory come from the
// host's mode.
constexpr uint8_t kStoredBits = AttrArchive | AttrSystem | AttrHidden;

// The attributes as the host gives them, with no stored bits.
// A read-only file is neither written nor deleted, as on DOS, even where the
// host would let this process do it (root ignores the permission).
bool ProtectedFile(const std::string& host) {
    struct stat st;
    // A missing file or a directory is not protected, so callers go on and let their own system
    // call report the error. errno is set to EACCES only when the answer is true.
    if (stat(host.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !IsReadOnly(st)) return false;
    errno = EACCES;
    return true;
}

// For example, a regular file ".profile" with mode 0444 gets archive, hidden and read-only.
uint8_t DerivedAttr(const std::string& name, const struct stat& st) {
    uint8_t attr = 0;
    if (S_ISDIR(st.st_mode))
        attr |= AttrDirectory;
    else if (S_ISREG(st.st_mode))
        attr |= AttrArchive;
    else
        attr |= AttrSystem;
    if (!name.empty() && name[0] == '.') attr |= AttrHidden;
    if (IsReadOnly(st)) attr |= AttrReadOnly;
    return attr;
}

// A dot name stays hidden and a device or pipe stays system whatever is stored.
uint8_t ForcedAttr(const std::string& name, const struct stat& st) {
    uint8_t forced = 0;
    if (!name.empty() && name[0] == '.') forced |= AttrHidden;
    if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) forced |= AttrSystem;
    return forced;
}

uint8_t AttrOf(const std::string& name, const struct stat& st, const std::string& path) {
    uint8_t attr = DerivedAttr(name, st);
    uint8_t stored = 0;
    // Only a value of exactly one byte is used. With no such attribute, or a longer one, the
    // derived bits stand.
    if (getxattr(path.c_str(), kAttrXattr, &stored, 1) == 1)
        attr = (attr & ~kStoredBits) | (stored & kStoredBits) | ForcedAttr(name, st);
    return attr;
}

std::string BaseName(const std::string& host) {
    size_t slash = host.find_last_of('/');
    return slash == std::string::npos ? host : host.substr(slash + 1);
}

// Glob of one pattern over one name. As on DOS "?" never stands for the dot,
// and matches nothing where a name part has ended (DOS pads short names, so
// "FILE????" finds "FILE1").
bool GlobMatch(std::string_view p, std::string_view n) {
    const size_t pm = p.size(), nm = n.size();
    // dp[j]: p[i..] matches n[j..], computed from the pattern's end backwards.
    std::vector<char> next(nm + 1, 0), cur(nm + 1, 0);
    // At the end of the pattern only the end of the name matches. Each pass of the outer loop adds
    // one pattern character in front, using the row of the pattern that follows it.
    next[nm] = 1;
    for (size_t i = pm; i-- > 0;) {
        for (size_t j = nm + 1; j-- > 0;) {
            bool ok = false;
            if (p[i] == '*') {
                // The star either matches nothing, which is the next row at the same place, or
                // takes one character and stays. The second case reads cur[j + 1], so j has to run
                // downwards.
                ok = next[j] || (j < nm && cur[j + 1]);
            } else if (p[i] == '?') {
                ok =
                    (j < nm && n[j] != '.' && next[j + 1]) || ((j == nm || n[j] == '.') && next[j]);
            } else {
                ok = j < nm && Lower(p[i]) == Lower(n[j]) && next[j + 1];
            }
            cur[j] = ok;
        }
        std::swap(next, cur);
    }
    // After the last swap, next holds the row for the whole pattern; for an empty pattern it is
    // still the starting row.
    return next[0] != 0;
}

// The matching names of one search, read in full by DosFindFirst. DosSearchRec holds it through an
// untyped pointer and owns it until DosFindClose deletes it.
struct SearchList {
    std::vector<std::string> names;
    size_t next = 0;
};

int64_t StatvfsOf(int drive, bool total) {
    // Drive 0 is the current one, 1 is A and 26 is Z.
    char letter = drive == 0 ? DosCurrentDrive() : static_cast<char>('A' + drive - 1);
    std::string root;
    if (drive < 0 || drive > 26 || !DriveRoot(letter, &root)) return -1;
    struct statvfs vfs;
    if (statvfs(root.c_str(), &vfs) != 0) return -1;
    // f_bavail leaves out blocks reserved for root. Both counts are in units of f_frsize, so that
    // is the factor used below.
    uint64_t blocks = total ? vfs.f_blocks : vfs.f_bavail;
    return static_cast<int64_t>(blocks * vfs.f_frsize);
}

bool ReadAll(int fd, void* buf, size_t n, size_t* got) {
    size_t done = 0;
    while (done < n) {
        ssize_t r = read(fd, static_cast<char*>(buf) + done, n - done);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            *got = done;
            return false;
        }
        // The end of the file is not an error: the result is true and got is less than n. Only a
        // failed read returns false, and got then tells how much arrived before it.
        if (r == 0) break;
        done += static_cast<size_t>(r);
    }
    *got = done;
    return true;
}

bool WriteAll(int fd, const void* buf, size_t n) {
    size_t done = 0;
    while (done < n) {
        ssize_t w = write(fd, static_cast<const char*>(buf) + done, n - done);
        if (w < 0 && errno == EINTR) continue;
        // A write of 0 bytes counts as a failure, because repeating it might never end.
        if (w <= 0) return false;
        done += static_cast<size_t>(w);
    }
    return true;
}

bool SetTimes(int fd, const char* path, uint32_t packed) {
    struct timespec ts[2];
    // The access time and the modification time are both set. A non-null path is used in
    // preference to the descriptor.
    ts[0].tv_sec = ts[1].tv_sec = static_cast<time_t>(DosDateTimeToUnix(packed));
    ts[0].tv_nsec = ts[1].tv_nsec = 0;
    return path ? utimensat(AT_FDCWD, path, ts, 0) == 0 : futimens(fd, ts) == 0;
}

}  // namespace

uint32_t PackDosDateTime(const DosDateTime& dt) {
    // 7 bits hold the years since 1980, hence the limit of 2107. 18 Dec 2026 11:05:00 gives the
    // date 46 << 9 | 12 << 5 | 18 = 0x5D92 and the time 11 << 11 | 5 << 5 = 0x58A0. Seconds are
    // stored halved, so odd ones lose one.
    int year = std::clamp(dt.year, 1980, 2107);
    uint32_t date = (static_cast<uint32_t>(year - 1980) << 9) |
                    (static_cast<uint32_t>(std::clamp(dt.month, 1, 12)) << 5) |
                    static_cast<uint32_t>(std::clamp(dt.day, 1, 31));
    uint32_t time = (static_cast<uint32_t>(std::clamp(dt.hour, 0, 23)) << 11) |
                    (static_cast<uint32_t>(std::clamp(dt.minute, 0, 59)) << 5) |
                    static_cast<uint32_t>(std::clamp(dt.second, 0, 59) / 2);
    return (date << 16) | time;
}

// The fields are taken as they are, without a range check: month and day can be 0, and the seconds
// can reach 62.
DosDateTime UnpackDosDateTime(uint32_t packed) {
    uint32_t date = packed >> 16, time = packed & 0xFFFF;
    DosDateTime dt;
    dt.year = 1980 + static_cast<int>(date >> 9);
    dt.month = static_cast<int>((date >> 5) & 15);
    dt.day = static_cast<int>(date & 31);
    dt.hour = static_cast<int>(time >> 11);
    dt.minute = static_cast<int>((time >> 5) & 63);
    dt.second = static_cast<int>(time & 31) * 2;
    return dt;
}

uint32_t UnixToDosDateTime(int64_t unixTime) {
    time_t t = static_cast<time_t>(unixTime);
    struct tm tm;
    if (!localtime_r(&t, &tm)) return PackDosDateTime(DosDateTime{});
    DosDateTime dt{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
    // A date out of range moves as a whole to the end of the range. Limiting only the year, as
    // PackDosDateTime does, would keep the month and day and give a date in the middle of that
    // year.
    if (dt.year < 1980) return PackDosDateTime(DosDateTime{});
    if (dt.year > 2107) return PackDosDateTime(DosDateTime{2107, 12, 31, 23, 59, 58});
    return PackDosDateTime(dt);
}

int64_t DosDateTimeToUnix(uint32_t packed) {
    DosDateTime dt = UnpackDosDateTime(packed);
    struct tm tm = {};
    tm.tm_year = dt.year - 1900;
    // Packed values may hold a zero month or day, as an all-zero stamp does; these are read as
    // January and the 1st.
    tm.tm_mon = std::max(dt.month, 1) - 1;
    tm.tm_mday = std::max(dt.day, 1);
    tm.tm_hour = dt.hour;
    tm.tm_min = dt.minute;
    tm.tm_sec = dt.second;
    // -1 lets mktime find out whether summer time applied on that date. The packed form is local
    // time and does not say.
    tm.tm_isdst = -1;
    return static_cast<int64_t>(mktime(&tm));
}

bool DosToHostPath(std::string_view dosPath, std::string* hostPath) {
    return ResolveHost(dosPath, false, hostPath);
}

std::string DosFullPath(std::string_view dosPath) {
    // A path with a drive is completed as text and need not exist. With C:\WORK as the current
    // directory, "C:IN\..\A.TXT" becomes "C:\WORK\A.TXT"; "D:X" becomes "D:\X" when D is not
    // current.
    if (HasDrive(dosPath)) {
        char drive = UpperDrive(dosPath[0]);
        std::string_view rest = dosPath.substr(2);
        std::string dir = "\\";
        if (rest.empty() || !IsSep(rest[0])) {
            if (drive == DosCurrentDrive()) dir = DosCurrentDir();
        }
        std::vector<std::string> parts = SplitComponents(dir);
        for (std::string& p : SplitComponents(rest)) parts.push_back(p);
        std::string out(1, drive);
        out += ":";
        for (const std::string& p : Normalise(parts, true)) out += "\\" + p;
        // Nothing but the drive is left, so the separator of its root is added.
        if (out.size() == 2) out += "\\";
        return out;
    }
    std::string host(dosPath);
    std::replace(host.begin(), host.end(), '\\', '/');
    // Without a drive the path is made absolute on the host first. HostToDos then finds the drive
    // that holds it.
    if (host.empty() || host[0] != '/') host = WorkingDir() + "/" + host;
    std::string abs;
    for (const std::string& p : Normalise(SplitComponents(host), true)) abs += "/" + p;
    if (abs.empty()) abs = "/";
    char drive;
    std::string dir;
    HostToDos(abs, &drive, &dir);
    return std::string(1, drive) + ":" + dir;
}

// Worked out from the working directory at each call, so a change of directory shows at once and
// there is no stored state to keep in step.
char DosCurrentDrive() {
    char drive;
    std::string dir;
    HostToDos(WorkingDir(), &drive, &dir);
    return drive;
}

std::string DosCurrentDir() {
    char drive;
    std::string dir;
    HostToDos(WorkingDir(), &drive, &dir);
    return dir;
}

bool DosDriveExists(char drive) {
    std::string root;
    return DriveRoot(drive, &root);
}

bool DosWildcardMatch(std::string_view pattern, std::string_view name) {
    // For "README.*" the first attempt needs a dot in the name, and the second, with the pattern
    // "README", finds the name without one.
    if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*") {
        // "NAME.*" also finds "NAME" itself, so "*.*" finds every name.
        return GlobMatch(pattern, name) || GlobMatch(pattern.substr(0, pattern.size() - 2), name);
    }
    if (!pattern.empty() && pattern.back() == '.' && pattern != "." && pattern != "..") {
        // "NAME." asks for a name without an extension.
        return name.find('.') == std::string_view::npos &&
               GlobMatch(pattern.substr(0, pattern.size() - 1), name);
    }
    return GlobMatch(pattern, name);
}

bool DosFindFirst(std::string_view spec, uint8_t attr, DosSearchRec* rec) {
    // Frees the list of an earlier search in the same record, so rec->dir must be null or a live
    // list on entry.
    DosFindClose(rec);
    size_t cut = 0;
    for (size_t i = 0; i < spec.size(); i++)
        if (IsSep(spec[i])) cut = i + 1;
    // In "C:*.ZIP" there is no separator, so the directory part ends after the colon.
    if (cut == 0 && HasDrive(spec)) cut = 2;
    std::string_view dirPart = spec.substr(0, cut);
    std::string_view pattern = spec.substr(cut);
    // A spec that ends in a separator or a drive asks for everything in that directory.
    if (pattern.empty()) pattern = "*.*";
    std::string host;
    if (!DosToHostPath(dirPart.empty() ? std::string_view(".") : dirPart, &host)) return false;
    if (attr == AttrVolume) {
        // A label search: the label is the only entry.
        std::string label;
        int drive = HasDrive(spec) ? UpperDrive(spec[0]) - 'A' + 1 : 0;
        if (!DosVolumeLabel(drive, &label)) return false;
        rec->name = label;
        rec->size = 0;
        rec->time = 0;
        rec->attr = AttrVolume;
        // rec->dir is still null from the close above, so a following DosFindNext returns false
        // and the label stays the single result.
        return true;
    }
    DIR* d = opendir(host.c_str());
    if (!d) return false;
    auto* list = new SearchList;
    while (struct dirent* e = readdir(d)) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
        if (DosWildcardMatch(pattern, e->d_name)) list->names.emplace_back(e->d_name);
    }
    closedir(d);
    // Sorting gives the same order on each file system. As the names are already collected, the
    // caller may delete or rename files between calls without upsetting the search.
    std::sort(list->names.begin(), list->names.end());
    rec->dir = list;
    rec->hostDir = host;
    rec->pattern = std::string(pattern);
    rec->wantAttr = attr;
    return DosFindNext(rec);
}

bool DosFindNext(DosSearchRec* rec) {
    auto* list = static_cast<SearchList*>(rec->dir);
    if (!list) return false;
    while (list->next < list->names.size()) {
        const std::string& name = list->names[list->next++];
        std::string path = JoinHost(rec->hostDir, name);
        struct stat st;
        // stat gives the target of a link; lstat steps in for a dangling one. An entry that fails
        // both has gone since the list was made and is skipped.
        if (stat(path.c_str(), &st) != 0 && lstat(path.c_str(), &st) != 0) continue;
        uint8_t a = AttrOf(name, st, path);
        // Hidden, system and directory entries come up only when the caller asks for that bit;
        // archive and read-only never exclude anything. With a wantAttr of 0, ordinary files are
        // found and directories are passed over.
        if ((a & (AttrHidden | AttrSystem | AttrDirectory)) & ~rec->wantAttr) continue;
        rec->name = name;
        rec->size = S_ISREG(st.st_mode) ? static_cast<int64_t>(st.st_size) : 0;
        rec->time = UnixToDosDateTime(st.st_mtime);
        rec->mtime = static_cast<int64_t>(st.st_mtime);
        rec->mode = static_cast<uint32_t>(st.st_mode);
        rec->attr = a;
        struct stat own;
        rec->link = lstat(path.c_str(), &own) == 0 && S_ISLNK(own.st_mode);
        return true;
    }
    // The list is freed at the end of the search, so DosFindClose is needed only when a search is
    // given up early. Calling it anyway does no harm, because the pointer is null by then.
    DosFindClose(rec);
    return false;
}

void DosFindClose(DosSearchRec* rec) {
    delete static_cast<SearchList*>(rec->dir);
    rec->dir = nullptr;
}

bool DosOpen(DosFile* f, std::string_view name, DosOpenMode mode) {
    // Set first, so that each failure below leaves the file marked closed. The old value is
    // overwritten, so a file still open in f has to be closed before.
    f->fd = -1;
    std::string host;
    if (!DosToHostPath(name, &host)) return false;
    int flags = mode == DosReadOnly ? O_RDONLY : mode == DosWriteOnly ? O_WRONLY : O_RDWR;
    if (mode != DosReadOnly && ProtectedFile(host)) return false;
    int fd = open(host.c_str(), flags | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return false;
    struct stat st;
    // The host lets a directory be opened for reading, so it is refused here.
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        close(fd);
        errno = EISDIR;
        return false;
    }
    f->fd = fd;
    return true;
}

bool DosCreate(DosFile* f, std::string_view name) {
    f->fd = -1;
    std::string host;
    if (!DosToHostPath(name, &host) || ProtectedFile(host)) return false;
    // An existing file is emptied; a read-only one has already been turned away above.
    int fd = open(host.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) return false;
    f->fd = fd;
    return true;
}

namespace {

// Lets through a name that stays within its directory. A zero byte is refused because the system
// call would see only the part before it.
bool OneComponent(std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of("/\\") == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

// Canonical host directory of `path`'s directory part and its last
// component; false when the directory does not exist.
bool SplitCanonical(std::string_view path, std::string* dir, std::string* name) {
    std::string host;
    if (!DosToHostPath(path, &host)) return false;
    size_t cut = host.find_last_of('/');
    // Only the directory has to exist; the last component is returned even when there is no such
    // file. A host path without a slash lies in the working directory.
    std::string parent = cut == std::string::npos ? "." : cut == 0 ? "/" : host.substr(0, cut);
    *name = cut == std::string::npos ? host : host.substr(cut + 1);
    char* real = realpath(parent.c_str(), nullptr);
    if (real == nullptr) return false;
    *dir = real;
    free(real);
    return true;
}

}  // namespace

bool DosOpenInDirectory(DosFile* f, std::string_view dir, std::string_view name, bool create) {
    f->fd = -1;
    if (!OneComponent(name)) {
        errno = EINVAL;
        return false;
    }
    std::string host;
    if (!DosToHostPath(dir.empty() ? std::string_view(".") : dir, &host)) return false;
    // The directory is opened first and the name is then looked up relative to that descriptor, so
    // both steps use the same directory even if its path is renamed in between.
    int dfd = open(host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return false;
    const std::string n(name);
    // O_NOFOLLOW refuses a link at the name; with O_EXCL a dangling link
    // counts as existing, so nothing is ever created at its target.
    int flags = O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    if (create) flags |= O_CREAT | O_EXCL;
    int fd = openat(dfd, n.c_str(), flags, 0666);
    // close may change errno, so the reason for the failed open is kept across it.
    int err = errno;
    close(dfd);
    if (fd < 0) {
        errno = err;
        return false;
    }
    struct stat st;
    // Only regular files pass. A file just created skips the read-only test, since the umask may
    // have taken its write bit while the descriptor can still be written.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (!create && IsReadOnly(st))) {
        close(fd);
        errno = EACCES;
        return false;
    }
    // O_NONBLOCK was there to keep the open from waiting on a special file; reads and writes go on
    // in the normal blocking mode.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    f->fd = fd;
    return true;
}

// Compares directory and name, not the inode, so it also works for files that do not exist yet.
// Two spellings of a directory are equal once its links are resolved; if either directory is
// missing the answer is false.
bool DosSameEntry(std::string_view a, std::string_view b) {
    std::string dirA, nameA, dirB, nameB;
    return SplitCanonical(a, &dirA, &nameA) && SplitCanonical(b, &dirB, &nameB) && dirA == dirB &&
           SameIgnoringCase(nameA, nameB);
}

bool DosRead(DosFile* f, void* buf, size_t n, size_t* got) {
    *got = 0;
    if (f->fd < 0) return false;
    return ReadAll(f->fd, buf, n, got);
}

bool DosWrite(DosFile* f, const void* buf, size_t n) {
    return f->fd >= 0 && WriteAll(f->fd, buf, n);
}

bool DosSeek(DosFile* f, int64_t pos) {
    return f->fd >= 0 && pos >= 0 && lseek(f->fd, static_cast<off_t>(pos), SEEK_SET) >= 0;
}

int64_t DosTell(DosFile* f) {
    if (f->fd < 0) return -1;
    return static_cast<int64_t>(lseek(f->fd, 0, SEEK_CUR));
}

int64_t DosFileSize(DosFile* f) {
    struct stat st;
    if (f->fd < 0 || fstat(f->fd, &st) != 0) return -1;
    return static_cast<int64_t>(st.st_size);
}

bool DosTruncate(DosFile* f) {
    // The cut is made at the current position, so callers seek there first. A closed file gives -1
    // and fails.
    int64_t pos = DosTell(f);
    return pos >= 0 && ftruncate(f->fd, static_cast<off_t>(pos)) == 0;
}

bool DosClose(DosFile* f) {
    if (f->fd < 0) return false;
    int fd = f->fd;
    // The descriptor is forgotten before the close. Even if close reports an error, a second
    // DosClose cannot hit a number that has since been given to another file.
    f->fd = -1;
    return close(fd) == 0;
}

bool DosGetFileTime(DosFile* f, uint32_t* packed) {
    struct stat st;
    if (f->fd < 0 || fstat(f->fd, &st) != 0) return false;
    *packed = UnixToDosDateTime(st.st_mtime);
    return true;
}

bool DosSetFileTime(DosFile* f, uint32_t packed) {
    return f->fd >= 0 && SetTimes(f->fd, nullptr, packed);
}

bool DosSetFileUnixTime(DosFile* f, int64_t seconds) {
    if (f->fd < 0) return false;
    struct timespec ts[2];
    // Takes Unix seconds directly, without the two-second steps and the local time of the packed
    // form.
    ts[0].tv_sec = ts[1].tv_sec = static_cast<time_t>(seconds);
    ts[0].tv_nsec = ts[1].tv_nsec = 0;
    return futimens(f->fd, ts) == 0;
}

bool DosApplyReceivedMode(DosFile* f, uint32_t mode) {
    if (f->fd < 0) return false;
    // The umask can only be read by setting it; no other thread creates files.
    const mode_t mask = umask(0);
    umask(mask);
    // Only read and write bits are taken over, less those the umask removes: 0755 with a umask of
    // 022 becomes 0644.
    return fchmod(f->fd, static_cast<mode_t>(mode & 0666 & ~mask)) == 0;
}

bool DosReadLine(DosFile* f, std::string* line, size_t maxLen) {
    line->clear();
    f->readError = 0;
    if (f->fd < 0) return false;
    char buf[512];
    bool any = false;
    for (;;) {
        ssize_t r = read(f->fd, buf, sizeof buf);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            f->readError = errno;
            return false;
        }
        if (r == 0) break;
        size_t used = 0;
        bool ended = false;
        while (used < static_cast<size_t>(r)) {
            char c = buf[used];
            // As used is not advanced past the mark, the seek below returns to it. "AB" followed
            // by the mark gives "AB" first, and the next call returns false.
            if (c == 0x1A) {  // DOS end-of-file mark: stays unread, so the file ends here
                ended = true;
                break;
            }
            used++;
            any = true;
            if (c == '\n') {
                ended = true;
                break;
            }
            // The text past the limit is read but not kept. One character more than the limit is
            // stored to leave room for a CR: with a limit of 3, "ABCDE" is held as "ABCD" and cut
            // to "ABC" at the end.
            if (line->size() < maxLen + 1) line->push_back(c);
        }
        // Give back what belongs to the next line; a pipe cannot, but the
        // program reads its text files from disk.
        if (used < static_cast<size_t>(r))
            lseek(f->fd, -static_cast<off_t>(static_cast<size_t>(r) - used), SEEK_CUR);
        if (ended) break;
    }
    if (!line->empty() && line->back() == '\r') line->pop_back();
    if (line->size() > maxLen) line->resize(maxLen);
    // An empty line returns true with empty text because its line feed was read. False means the
    // end of the file or an error, and readError is nonzero only for the error.
    return any;
}

bool DosAppendText(std::string_view name, std::string_view text) {
    std::string host;
    if (!DosToHostPath(name, &host) || ProtectedFile(host)) return false;
    // O_APPEND places each write at the end of the file, so no seek is needed, and O_CREAT makes a
    // missing file.
    int fd = open(host.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) return false;
    bool ok = WriteAll(fd, text.data(), text.size());
    // The file is closed whether or not the write worked, and a failing close also counts as a
    // failure.
    return close(fd) == 0 && ok;
}

bool DosExists(std::string_view name) {
    struct stat st;
    return HostStat(name, &st);
}

bool DosIsDirectory(std::string_view name) {
    struct stat st;
    return HostStat(name, &st) && S_ISDIR(st.st_mode);
}

bool DosRename(std::string_view from, std::string_view to) {
    std::string src, dstExisting, dst;
    // The target is resolved twice: dstExisting has the spelling of an entry already there, dst
    // the spelling asked for. Renaming "foo.txt" to "FOO.TXT" thus finds the source itself under
    // the first and still writes the new case with the second.
    if (!DosToHostPath(from, &src) || !ResolveHost(to, false, &dstExisting) ||
        !ResolveHost(to, true, &dst))
        return false;
    struct stat s, d;
    if (lstat(src.c_str(), &s) != 0) return false;
    // As on DOS an existing target is never replaced; only the source itself
    // may answer to the new name (a change of case).
    if (lstat(dstExisting.c_str(), &d) == 0 && (d.st_dev != s.st_dev || d.st_ino != s.st_ino))
        return false;
    return rename(src.c_str(), dst.c_str()) == 0;
}

bool DosDelete(std::string_view name) {
    std::string host;
    struct stat st;
    if (!DosToHostPath(name, &host) || lstat(host.c_str(), &st) != 0) return false;
    // Directories are refused here; DosRmDir removes those.
    if (S_ISDIR(st.st_mode)) return false;
    if (ProtectedFile(host)) return false;
    return unlink(host.c_str()) == 0;
}

bool DosMkDir(std::string_view name) {
    std::string host;
    return DosToHostPath(name, &host) && mkdir(host.c_str(), 0777) == 0;
}

bool DosRmDir(std::string_view name) {
    std::string host;
    return DosToHostPath(name, &host) && rmdir(host.c_str()) == 0;
}

bool DosGetAttr(std::string_view name, uint8_t* attr) {
    std::string host;
    struct stat st;
    if (!DosToHostPath(name, &host) || stat(host.c_str(), &st) != 0) return false;
    *attr = AttrOf(BaseName(host), st, host);
    return true;
}

bool DosSetAttr(std::string_view name, uint8_t attr) {
    std::string host;
    struct stat st;
    if (!DosToHostPath(name, &host) || stat(host.c_str(), &st) != 0) return false;
    mode_t mode = st.st_mode & 07777;
    // Setting read-only clears the write bit of all three classes, but clearing it gives back only
    // the owner's: 0664 becomes 0444 and then 0644.
    if (attr & AttrReadOnly)
        mode &= ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
    else
        mode |= S_IWUSR;
    if (chmod(host.c_str(), mode) != 0) return false;
    // Bits the host gives by itself need no record; others are stored, and
    // only a file system without extended attributes makes that fail.
    std::string base = BaseName(host);
    uint8_t bits = (attr & kStoredBits) | ForcedAttr(base, st);
    // For an ordinary file, archive alone is what the host gives, so an older record is removed.
    // Without the archive bit the values differ and a zero byte is stored. The result of the
    // removal is not used, since often there is no record to remove.
    if (bits == (DerivedAttr(base, st) & kStoredBits)) {
        removexattr(host.c_str(), kAttrXattr);
        return true;
    }
    return setxattr(host.c_str(), kAttrXattr, &bits, 1, 0) == 0;
}

bool DosGetFileDate(std::string_view name, uint32_t* packed) {
    struct stat st;
    if (!HostStat(name, &st)) return false;
    *packed = UnixToDosDateTime(st.st_mtime);
    return true;
}

bool DosSetFileDate(std::string_view name, uint32_t packed) {
    std::string host;
    return DosToHostPath(name, &host) && SetTimes(-1, host.c_str(), packed);
}

bool DosFileSizeOf(std::string_view name, int64_t* size) {
    struct stat st;
    // A directory has no size in this sense and gives false, like a missing file.
    if (!HostStat(name, &st) || S_ISDIR(st.st_mode)) return false;
    *size = static_cast<int64_t>(st.st_size);
    return true;
}

int64_t DosDiskFree(int drive) {
    return StatvfsOf(drive, false);
}

int64_t DosDiskSize(int drive) {
    return StatvfsOf(drive, true);
}

bool DosVolumeLabel(int drive, std::string* label) {
    char letter = drive == 0 ? DosCurrentDrive() : static_cast<char>('A' + drive - 1);
    std::string root;
    struct stat rootSt;
    if (drive < 0 || drive > 26 || !DriveRoot(letter, &root) || stat(root.c_str(), &rootSt) != 0)
        return false;
    // udev names each labelled block device under /dev/disk/by-label, with
    // unsafe characters written as \xNN.
    const char* byLabel = "/dev/disk/by-label";
    DIR* d = opendir(byLabel);
    if (!d) return false;
    bool found = false;
    while (struct dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::string path = std::string(byLabel) + "/" + e->d_name;
        struct stat dev;
        // A device matches when its own number equals that of the file system holding the drive's
        // root.
        if (stat(path.c_str(), &dev) != 0 || !S_ISBLK(dev.st_mode) || dev.st_rdev != rootSt.st_dev)
            continue;
        std::string text;
        for (const char* p = e->d_name; *p; p++) {
            unsigned int code;
            if (p[0] == '\\' && p[1] == 'x' && sscanf(p + 2, "%2x", &code) == 1) {
                text.push_back(static_cast<char>(code));
                // The loop adds one more, so all four characters of an escape are passed: "\x20"
                // becomes a blank.
                p += 3;
            } else {
                text.push_back(*p);
            }
        }
        *label = text;
        found = true;
        break;
    }
    closedir(d);
    return found;
}

int64_t DosFreeMemory() {
    // MemAvailable is what the kernel can still give without swapping.
    if (FILE* f = fopen("/proc/meminfo", "re")) {
        char key[64];
        long long kb;
        // Each pass reads one name and number; the loop ends at the first line that does not fit
        // this form or at the end of the file.
        while (fscanf(f, "%63s %lld kB", key, &kb) == 2) {
            if (strcmp(key, "MemAvailable:") == 0) {
                fclose(f);
                return static_cast<int64_t>(kb) * 1024;
            }
        }
        fclose(f);
    }
    // Used when the file cannot be opened or lacks the entry. This counts only the free physical
    // pages, and -1 means that neither source gave an answer.
    long pages = sysconf(_SC_AVPHYS_PAGES), size = sysconf(_SC_PAGESIZE);
    return pages > 0 && size > 0 ? static_cast<int64_t>(pages) * size : -1;
}
