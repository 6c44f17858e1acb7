#pragma once
// The current user's registry hive as the Explorer verb needs it. On Windows this is the real
// registry; elsewhere an implementation maps the verb keys onto the platform's own mechanism.
// Key paths use backslashes. Failure texts are the system's: "{message} (os error {code})".
#include <memory>
#include <string_view>

#include "base/result.hpp"

namespace kel {

enum class RegistryAccess { Read, AllAccess };

// An open key; it is closed when destroyed.
class RegistryKey {
 public:
  virtual ~RegistryKey() = default;
  // A text value (REG_SZ), replacing one of the same name; the empty name is the default value.
  virtual Status set_string(std::string_view name, std::string_view data) = 0;
  // Creates the subkey, or opens it when it exists, for writing.
  virtual Result<std::unique_ptr<RegistryKey>> create_subkey(std::string_view name) = 0;
  // Removes the subkey with all its subkeys and values.
  virtual Status delete_tree(std::string_view name) = 0;
};

class Registry {
 public:
  virtual ~Registry() = default;
  // Creates the key and any missing parents, or opens it when it exists, for writing.
  virtual Result<std::unique_ptr<RegistryKey>> create_key(std::string_view path) = 0;
  virtual Result<std::unique_ptr<RegistryKey>> open_key(std::string_view path,
                                                        RegistryAccess access) = 0;
};

}  // namespace kel
