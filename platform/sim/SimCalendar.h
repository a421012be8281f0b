// The device's current calendar on the simulated device: the device zone's wall
// clock read in the Gregorian calendar, or in the Buddhist one (the Thai solar
// calendar a phone may be set to: Gregorian months and days, years counted from
// 543 BCE, so 2026 is 2569).
//
// Contract (platform/Foundation.h): components are in this calendar, and the
// simulated notification center matches a calendar trigger in this same calendar,
// so a system that handed it Gregorian values on a Buddhist device would see the
// reminder fire at the wrong time (five centuries early, so at once).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/Foundation.h"

namespace sim {

class SimCalendar : public platform::Calendar {
 public:
  enum class Kind { Gregorian, Buddhist };
  // The kind by its name ("gregorian", "buddhist"), or none.
  static std::optional<Kind> kindNamed(const std::string& name);

  SimCalendar(std::shared_ptr<platform::Calendar> gregorian, Kind kind)
      : gregorian_(std::move(gregorian)), kind_(kind) {}

  platform::DateComponents components(platform::Date date) override {
    return fromGregorian(gregorian_->components(date));
  }
  std::string timeZoneName() override { return gregorian_->timeZoneName(); }

  Kind kind() const { return kind_; }
  // The zone's wall clock in the Gregorian calendar, and the conversions of
  // components between the two.
  platform::Calendar& gregorian() { return *gregorian_; }
  platform::DateComponents toGregorian(platform::DateComponents components) const;
  platform::DateComponents fromGregorian(platform::DateComponents components) const;

 private:
  std::shared_ptr<platform::Calendar> gregorian_;
  Kind kind_;
};

}  // namespace sim
