// Environment variables for one test, and the D2XX backend chosen again afterwards.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include "d2xx/d2xx.h"

namespace qvx::test {

// Sets environment variables for one test and puts the previous values back.
class Environment {
  public:
    void set(const char* name, const char* value) {
        const char* old = std::getenv(name);
        saved_.push_back({name, old ? std::string(old) : std::string(), old != nullptr});
        if (value) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    ~Environment() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->present) {
                setenv(it->name.c_str(), it->value.c_str(), 1);
            } else {
                unsetenv(it->name.c_str());
            }
        }
        d2xx::reload();
    }

  private:
    struct Saved {
        std::string name, value;
        bool present;
    };
    std::vector<Saved> saved_;
};

}  // namespace qvx::test
