#include "SimWebStorage.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <system_error>

namespace sim {

WebStorage::WebStorage(std::filesystem::path file) : file_(std::move(file)) {
  std::ifstream in(*file_, std::ios::binary);
  if (!in) return;
  std::stringstream text;
  text << in.rdbuf();
  in.close();
  auto json = nlohmann::json::parse(text.str(), nullptr, false);
  bool ok = json.is_object();
  if (ok)
    for (const auto& [origin, items] : json.items()) {
      if (!items.is_object()) {
        ok = false;
        break;
      }
      for (const auto& [key, value] : items.items()) {
        if (!value.is_string()) {
          ok = false;
          break;
        }
        areas_[origin][key] = value.get<std::string>();
      }
    }
  if (!ok) {
    areas_.clear();
    std::error_code ec;
    std::filesystem::rename(*file_, file_->string() + ".damaged", ec);
  }
}

std::optional<std::string> WebStorage::get(const std::string& origin, const std::string& key) const {
  auto area = areas_.find(origin);
  if (area == areas_.end()) return std::nullopt;
  auto item = area->second.find(key);
  if (item == area->second.end()) return std::nullopt;
  return item->second;
}

bool WebStorage::set(const std::string& origin, const std::string& key, const std::string& value) {
  auto& area = areas_[origin];
  std::size_t used = 0;
  for (const auto& [k, v] : area)
    if (k != key) used += k.size() + v.size();
  if (used + key.size() + value.size() > kQuota) {
    if (area.empty()) areas_.erase(origin);
    return false;
  }
  auto [it, added] = area.try_emplace(key, value);
  if (!added) {
    if (it->second == value) return true;
    it->second = value;
  }
  save();
  return true;
}

void WebStorage::remove(const std::string& origin, const std::string& key) {
  auto area = areas_.find(origin);
  if (area == areas_.end() || !area->second.erase(key)) return;
  if (area->second.empty()) areas_.erase(area);
  save();
}

void WebStorage::clear(const std::string& origin) {
  if (areas_.erase(origin)) save();
}

std::vector<std::string> WebStorage::keys(const std::string& origin) const {
  std::vector<std::string> out;
  if (auto area = areas_.find(origin); area != areas_.end())
    for (const auto& [k, v] : area->second) out.push_back(k);
  return out;
}

void WebStorage::save() const {
  if (!file_) return;
  nlohmann::json json = nlohmann::json::object();
  for (const auto& [origin, items] : areas_) json[origin] = items;
  const std::filesystem::path next = file_->string() + ".new";
  {
    std::ofstream out(next, std::ios::binary | std::ios::trunc);
    out << json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    if (!out) return;
  }
  std::error_code ec;
  std::filesystem::permissions(next, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write, ec);
  std::filesystem::rename(next, *file_, ec);
}

}  // namespace sim
