/*
 * Claims a randomly named folder under the system's temporary directory and ties its life to the
 * object's.
 */
#pragma once
// A fresh folder for one test, removed with everything in it afterwards.

#include <filesystem>
#include <random>
#include <string>
#include <system_error>

class TempFolder {
public:
    TempFolder()
    {
        std::random_device rd;
        const auto base = std::filesystem::temp_directory_path();
        // False means the folder already exists, so another number is drawn; other errors throw.
        do {
            path_ = base / ("tesrin-test-" + std::to_string(rd()));
        } while (!std::filesystem::create_directory(path_));
    }
    ~TempFolder()
    {
        // Keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    // A copy's destructor would remove the folder while the other object still uses it.
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};
