#ifndef ENGINE_HTTP_FORMDATA_FORMDATAEXCEPTION_H
#define ENGINE_HTTP_FORMDATA_FORMDATAEXCEPTION_H

#include <string>

namespace FormData {

// Raised by the multipart parser and its fields for every problem.
class Exception {
public:
    explicit Exception(const std::string& error) : Error(error) {}
    virtual ~Exception() = default;

    std::string GetError() const { return Error; }

private:
    std::string Error;
};

}  // namespace FormData

#endif
