// A fresh empty folder that is the current directory for one test, removed
// afterwards.
#pragma once

#include <filesystem>
#include <string>
#include <unistd.h>

struct scratch_dir {
    std::filesystem::path previous;
    std::filesystem::path path;
    scratch_dir() {
        previous = std::filesystem::current_path();
        std::string pattern = (std::filesystem::temp_directory_path() / "velk-test-XXXXXX").string();
        path = mkdtemp(pattern.data());
        std::filesystem::current_path(path);
    }
    ~scratch_dir() {
        std::filesystem::current_path(previous);
        std::error_code error;
        std::filesystem::remove_all(path, error);
    }
    scratch_dir(const scratch_dir&) = delete;
    scratch_dir& operator=(const scratch_dir&) = delete;
};
