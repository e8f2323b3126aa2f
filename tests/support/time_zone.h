// A time zone for part of a test: TZ set (and tzset called) while the object
// lives, the zone before it back at Restore or at the end of its scope.
#pragma once

#include <stdlib.h>
#include <time.h>

#include <string>

namespace support {

class TimeZone {
   public:
    explicit TimeZone(const char* zone) {
        const char* old = getenv("TZ");
        had_ = old != nullptr;
        if (had_) old_ = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~TimeZone() { Restore(); }
    TimeZone(const TimeZone&) = delete;
    TimeZone& operator=(const TimeZone&) = delete;

    void Restore() {
        if (restored_) return;
        restored_ = true;
        if (had_)
            setenv("TZ", old_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

   private:
    bool had_ = false, restored_ = false;
    std::string old_;
};

}  // namespace support
