// A fresh folder for one test, removed afterwards.
#ifndef OM_UNDO_TESTS_TEMP_FOLDER_H
#define OM_UNDO_TESTS_TEMP_FOLDER_H

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

// Files in a folder, by name.
struct folder_files {
  // The full path of a name inside, as a plain string.
  std::string at(const std::string& name) const { return (path / name).string(); }

  void put(const std::string& name, const std::string& bytes) const {
    std::ofstream(at(name), std::ios::binary) << bytes;
  }
  std::string get(const std::string& name) const {
    std::ifstream in(at(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  bool has(const std::string& name) const { return std::filesystem::exists(path / name); }

  std::filesystem::path path;
};

struct temp_folder : folder_files {
  temp_folder() {
    std::random_device rd;
    path = std::filesystem::temp_directory_path() /
           ("om_undo_test_" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(path);
  }
  ~temp_folder() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

#endif
