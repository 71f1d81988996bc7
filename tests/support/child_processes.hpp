#pragma once

// The children of this process as /proc tells them. A test that makes itself a subreaper
// (PR_SET_CHILD_SUBREAPER) finds there the processes forked twice below it, a confined worker's file
// broker among them, which are otherwise nobody's child.

#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace kivo::testing {

// This process's children whose command name is `name` (the kernel keeps 15 bytes of it), or all of
// them for an empty one.
inline std::vector<pid_t> childrenNamed(const std::string& name = {}) {
    std::vector<pid_t> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string id = entry.path().filename().string();
        if (id.empty() || id.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        // The name stands in parentheses and may hold anything: the fields after it follow the last ')'.
        const auto open = line.find('(');
        const auto close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close < open) continue;
        std::istringstream rest(line.substr(close + 1));
        std::string state;
        pid_t parent = 0;
        rest >> state >> parent;
        if (parent == ::getpid() && (name.empty() || line.substr(open + 1, close - open - 1) == name)) {
            found.push_back(static_cast<pid_t>(std::stoi(id)));
        }
    }
    return found;
}

}  // namespace kivo::testing
