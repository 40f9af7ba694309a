// GNU-style long options ("--opt value" or "--opt=value", anywhere among
// the other arguments; "--" ends them).
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

namespace cncjob {

class options {
public:
    // `valued` take a value, `flags` none. Throws job_error (status 2) for an
    // unknown option or a missing value.
    options(const std::vector<std::string>& args, const std::set<std::string>& valued,
            const std::set<std::string>& flags);

    bool has(const std::string& name) const { return values_.count(name) > 0; }
    std::string text(const std::string& name, const std::string& fallback) const;
    std::vector<std::string> all(const std::string& name) const;
    // A number within [lo, hi]; job_error (status 2) naming the option otherwise.
    double number(const std::string& name, double fallback, double lo, double hi) const;
    long whole(const std::string& name, long fallback, long lo, long hi) const;
    const std::vector<std::string>& operands() const { return operands_; }

private:
    std::multimap<std::string, std::string> values_;
    std::vector<std::string> operands_;
};

}  // namespace cncjob
