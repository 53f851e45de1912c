#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "generator/CommandLine.hpp"
#include "generator/ModelGenerator.hpp"

namespace generatorTest {

// A fresh directory below the system's temporary directory, removed at the end.
class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "generator-test-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        root = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::string path(const std::string& name) const { return (root / name).string(); }

    std::string write(const std::string& name, const std::string& text) const {
        std::ofstream(path(name), std::ios::binary) << text;
        return path(name);
    }

    std::filesystem::path root;
};

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every lower-case 8-4-4-4-12 UUID text replaced by "<UUID>".
inline std::string maskUuids(const std::string& text) {
    const auto isUuidAt = [&](std::size_t at) {
        if (text.size() - at < 36) return false;
        for (std::size_t i = 0; i < 36; ++i) {
            const char c = text[at + i];
            const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
            if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
        }
        return true;
    };
    std::string result;
    for (std::size_t at = 0; at < text.size();) {
        if (isUuidAt(at)) {
            result += "<UUID>";
            at += 36;
        } else {
            result += text[at++];
        }
    }
    return result;
}

// The value in one line without comments, UUIDs masked.
inline std::string compactJson(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["commentStyle"] = "None";
    return maskUuids(Json::writeString(builder, value));
}

// A generator run as the program makes it, with these arguments after the name.
inline void generate(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "QueltoEtherCATModelGenerator");
    ModelGenerator(parseCommandLine(arguments)).generate();
}

// The message of the exception of type E that the call raises; fails otherwise.
template <typename E, typename F>
std::string messageOf(F&& call) {
    try {
        call();
    } catch (const E& error) {
        return error.what();
    } catch (const std::exception& other) {
        ADD_FAILURE() << "other exception: " << other.what();
        return {};
    }
    ADD_FAILURE() << "no exception";
    return {};
}

}  // namespace generatorTest
