#pragma once
// A file's whole content as bytes: written (its folders made first) and read.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

inline void Write(const std::filesystem::path& file, const std::string& text)
{
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

inline std::string Read(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}
