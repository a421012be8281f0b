#include "SimCalendar.h"

namespace sim {

namespace {
// Buddhist Era year = Gregorian year + 543.
constexpr int kBuddhistEraOffset = 543;
}  // namespace

std::optional<SimCalendar::Kind> SimCalendar::kindNamed(const std::string& name) {
  if (name == "gregorian") return Kind::Gregorian;
  if (name == "buddhist") return Kind::Buddhist;
  return std::nullopt;
}

platform::DateComponents SimCalendar::toGregorian(platform::DateComponents components) const {
  if (kind_ == Kind::Buddhist && components.year) *components.year -= kBuddhistEraOffset;
  return components;
}

platform::DateComponents SimCalendar::fromGregorian(platform::DateComponents components) const {
  if (kind_ == Kind::Buddhist && components.year) *components.year += kBuddhistEraOffset;
  return components;
}

}  // namespace sim
