#include "platform/kernel/systime.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>

#include "platform/kernel/machine_failure.h"
#include "platform/kernel/sim_machine.h"

namespace {

// "YYYY-MM-DD HH:MM:SS" into a broken-down time; false when the text has another form.
bool ParseFixedTime(const std::string& text, std::tm& out) {
    int year, month, day, hour, minute, second;
    char tail;
    if (std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d%c", &year, &month, &day, &hour, &minute,
                    &second, &tail) != 6) {
        return false;
    }
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    std::tm normal = tm;
    // timegm fills the day of the week; a date that it had to move (31 February) is refused.
    if (timegm(&normal) == static_cast<time_t>(-1) || normal.tm_mday != day ||
        normal.tm_mon != month - 1 || hour > 23 || minute > 59 || second > 59) {
        return false;
    }
    out = normal;
    return true;
}

bool MachineFixedTime(std::tm& out) {
    const sim::MachineConfig config = Platform_Machine().Config();
    const auto& extra = config.extra;
    auto it = extra.find("local_time");
    if (it == extra.end()) return false;
    if (ParseFixedTime(it->get<std::string>(), out)) return true;
    // The machine checked the shape of the text; a date that does not exist damages it too.
    Platform_MachineFailed(Platform_Machine().Folder() + "/machine.json: local_time: \"" +
                           it->get<std::string>() + "\" is not a date and time");
}

}  // namespace

void GetLocalTime(LPSYSTEMTIME time) {
    if (!time) return;
    std::tm tm{};
    WORD milliseconds = 0;
    if (!MachineFixedTime(tm)) {
        const auto now = std::chrono::system_clock::now();
        const time_t seconds = std::chrono::system_clock::to_time_t(now);
        localtime_r(&seconds, &tm);
        milliseconds = static_cast<WORD>(
            std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
            1000);
    }
    time->wYear = static_cast<WORD>(tm.tm_year + 1900);
    time->wMonth = static_cast<WORD>(tm.tm_mon + 1);
    time->wDayOfWeek = static_cast<WORD>(tm.tm_wday);
    time->wDay = static_cast<WORD>(tm.tm_mday);
    time->wHour = static_cast<WORD>(tm.tm_hour);
    time->wMinute = static_cast<WORD>(tm.tm_min);
    time->wSecond = static_cast<WORD>(tm.tm_sec);
    time->wMilliseconds = milliseconds;
}
