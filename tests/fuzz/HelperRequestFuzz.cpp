// A request body of the helper: the record reader, the schema check with its
// 422 answer, and the strict Base64 decoder of the audio member.
#include "Base64Strict.h"
#include "FuzzInput.h"
#include "RequestSchema.h"

using namespace tessarine::calix;

namespace {

// The shape of the region-load request: required, optional, nullable, enum and integer fields.
const RequestSchema& schema()
{
    static const RequestSchema schema({
        {"artist", FieldKind::Text, true, false, nullptr, {}},
        {"category", FieldKind::Text, false, false, "fx", {}},
        {"region", FieldKind::Text, true, false, "", {"body", "tail", "transient"}},
        {"audio_base64", FieldKind::Text, false, true, nullptr, {}},
        {"sample_id", FieldKind::Integer, false, true, nullptr, {}},
    });
    return schema;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string body = tessarine::fuzz::text(data, size);
    std::vector<ValidationProblem> problems;
    auto record = schema().validate(body, problems);
    if (!record) {
        validationErrorBody(problems);
        return 0;
    }
    record->text("artist");
    record->integer("sample_id");
    std::string audio = record->takeText("audio_base64");
    if (auto bytes = decodeBase64Strict(audio))
        zeroBytes(*bytes);
    // The decoder alone, on the raw input too.
    decodeBase64Strict(body);
    return 0;
}
