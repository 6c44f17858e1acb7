#pragma once
// An in-memory registry hive for the Explorer verb's tests. Every operation is logged, and any
// one of them can be made to fail with a system error.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/registry.hpp"

namespace kel::test {

enum class RegistryOp { CreateKey, OpenKey, SetValue, CreateSubkey, DeleteTree };

struct RegistryFault {
  RegistryOp op;
  std::string path;        // the key the operation works on (for DeleteTree: the deleted key)
  std::string value_name;  // SetValue only
  int code = 5;
};

// Windows' own texts for the codes the tests use.
inline std::string windows_error_text(int code) {
  const std::string message = code == 2   ? "系统找不到指定的文件。"
                              : code == 5 ? "拒绝访问。"
                                          : "未知错误。";
  return message + " (os error " + std::to_string(code) + ")";
}

class MemoryRegistry final : public Registry {
 public:
  using Values = std::map<std::string, std::string>;

  // Key path -> its values; a key exists when it is in the map.
  std::map<std::string, Values> keys;
  std::vector<RegistryFault> faults;
  std::vector<std::string> log;  // "create <path>", "open <path>", "set <path> <name>", ...

  bool has_key(const std::string& path) const { return keys.count(path) != 0; }

  Result<std::unique_ptr<RegistryKey>> create_key(std::string_view path) override {
    return create(std::string(path), RegistryOp::CreateKey);
  }

  Result<std::unique_ptr<RegistryKey>> open_key(std::string_view path,
                                                RegistryAccess access) override {
    const std::string key(path);
    log.push_back(std::string(access == RegistryAccess::Read ? "open-read " : "open ") + key);
    if (auto fault = find_fault(RegistryOp::OpenKey, key, "")) return fail(*fault);
    if (!has_key(key)) return fail(windows_error_text(2));
    return std::unique_ptr<RegistryKey>(std::make_unique<Key>(*this, key));
  }

 private:
  class Key final : public RegistryKey {
   public:
    Key(MemoryRegistry& owner, std::string path) : owner_(owner), path_(std::move(path)) {}

    Status set_string(std::string_view name, std::string_view data) override {
      owner_.log.push_back("set " + path_ + " " + std::string(name));
      if (auto fault = owner_.find_fault(RegistryOp::SetValue, path_, name)) return fail(*fault);
      owner_.keys[path_][std::string(name)] = std::string(data);
      return success();
    }

    Result<std::unique_ptr<RegistryKey>> create_subkey(std::string_view name) override {
      return owner_.create(path_ + "\\" + std::string(name), RegistryOp::CreateSubkey);
    }

    Status delete_tree(std::string_view name) override {
      const std::string target = path_ + "\\" + std::string(name);
      owner_.log.push_back("delete " + target);
      if (auto fault = owner_.find_fault(RegistryOp::DeleteTree, target, "")) return fail(*fault);
      if (!owner_.has_key(target)) return fail(windows_error_text(2));
      for (auto it = owner_.keys.begin(); it != owner_.keys.end();) {
        const bool inside = it->first == target || it->first.starts_with(target + "\\");
        it = inside ? owner_.keys.erase(it) : std::next(it);
      }
      return success();
    }

   private:
    MemoryRegistry& owner_;
    std::string path_;
  };

  std::optional<std::string> find_fault(RegistryOp op, const std::string& path,
                                        std::string_view value_name) const {
    for (const RegistryFault& fault : faults) {
      if (fault.op == op && fault.path == path && fault.value_name == value_name) {
        return windows_error_text(fault.code);
      }
    }
    return std::nullopt;
  }

  Result<std::unique_ptr<RegistryKey>> create(const std::string& path, RegistryOp op) {
    log.push_back("create " + path);
    if (auto fault = find_fault(op, path, "")) return fail(*fault);
    // Missing parents are created too.
    for (std::size_t slash = path.find('\\'); slash != std::string::npos;
         slash = path.find('\\', slash + 1)) {
      keys.try_emplace(path.substr(0, slash));
    }
    keys.try_emplace(path);
    return std::unique_ptr<RegistryKey>(std::make_unique<Key>(*this, path));
  }
};

}  // namespace kel::test
