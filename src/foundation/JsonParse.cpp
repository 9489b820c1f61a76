#include "foundation/JsonParse.h"

#include <exception>
#include <memory>

#include <json/reader.h>

namespace SB {

bool ParseJson(std::string_view text, Json::Value& root, std::string* errors)
{
    std::string explanation;
    bool parsed = false;
    root = Json::Value();
    try {
        Json::CharReaderBuilder builder;
        builder["allowComments"] = true;
        builder["collectComments"] = false;
        builder["stackLimit"] = kJsonDepthLimit;
        const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        parsed = reader->parse(text.data(), text.data() + text.size(), &root, &explanation);
    } catch (const std::exception& failure) {
        // The parser gives up on a document nested past its stack limit by
        // throwing; so does an allocation that cannot be met.
        root = Json::Value();
        parsed = false;
        explanation = std::string(failure.what());
        if (explanation.find("stackLimit") != std::string::npos)
            explanation = "the document is nested deeper than " + std::to_string(kJsonDepthLimit) + " levels (" +
                          explanation + ")";
    }
    if (errors)
        *errors = std::move(explanation);
    return parsed;
}

} // namespace SB
