#pragma once
// The system-configuration store: machine-wide settings that only root (or the store's owning
// user) may change, one JSON object per identifier in <directory>/<identifier>.json, the
// directory being /etc/luxwire (a ScopedDirectory replaces it in tests).
//
// A session with the store follows four steps, each failing with an errno:
//   create   opens and reads the file (an absent file is an empty store); a directory or file
//            writable by group or others, or owned by neither root nor this process's user,
//            is refused (EPERM): nobody else may plant the settings it reads;
//   setValue changes the session's copy (nil removes the key);
//   commitChanges writes a temporary file in the directory, fsyncs it and renames it over the
//            file, with the process's own rights (no elevation: a refusal is EACCES);
//   applyChanges  fsyncs the directory so the rename is durable.
// Sessions are independent objects; any number may be used from any threads at once.
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <luxwire/platform/object/Value.h>

namespace platform::prefs {

inline constexpr const char* kSystemPreferencesDirectory = "/etc/luxwire";

class SystemPreferences {
 public:
  enum class Step { Create, SetValue, Commit, Apply };

  // Opens the store of `identifier` for the caller `name` (kept for logs); none with the errno
  // in *error (when given).
  static std::unique_ptr<SystemPreferences> create(std::string_view name, std::string_view identifier,
                                                   int* error = nullptr);

  // The value of `key` in this session's copy; nil when absent.
  Value value(std::string_view key) const;
  bool setValue(std::string_view key, const Value& value, int* error = nullptr);
  bool commitChanges(int* error = nullptr);
  bool applyChanges(int* error = nullptr);

  const std::string& name() const { return name_; }
  const std::filesystem::path& file() const { return file_; }

  // The directory now in effect.
  static std::filesystem::path directory();

  // Replaces the directory for its lifetime (tests).
  class ScopedDirectory {
   public:
    explicit ScopedDirectory(std::filesystem::path directory);
    ~ScopedDirectory();
    ScopedDirectory(const ScopedDirectory&) = delete;
    ScopedDirectory& operator=(const ScopedDirectory&) = delete;

   private:
    std::filesystem::path previous_;
  };

  // Makes one step fail with `error` for its lifetime (tests).
  class ScopedFault {
   public:
    ScopedFault(Step step, int error);
    ~ScopedFault();
    ScopedFault(const ScopedFault&) = delete;
    ScopedFault& operator=(const ScopedFault&) = delete;

   private:
    Step step_;
  };

 private:
  SystemPreferences(std::string name, std::filesystem::path file, Value::Dictionary values)
      : name_(std::move(name)), file_(std::move(file)), values_(std::move(values)) {}

  std::string name_;
  std::filesystem::path file_;
  Value::Dictionary values_;
};

}  // namespace platform::prefs
