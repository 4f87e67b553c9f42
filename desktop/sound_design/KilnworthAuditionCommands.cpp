/*
 * Registers the forge commands that audition regions and joins, detect pitch and adjust what is
 * playing. Each body reads its keys into locals, calls one function of the given engine set and,
 * except for pitch detection, turns the status into an empty success or a message. Automation
 * curves are checked here before the engine sees them; other values are passed on for the engine
 * to judge. The bodies share no state beyond their own copies of the engine set.
 */
#include "KilnworthCommands.h"
#include "StatusMessages.h"

#include <cstddef>

namespace tessarine::sound_design {

namespace {

using shell::CommandCall;
using shell::CommandMode;
using shell::CommandOutcome;

constexpr const char* kNotInitialised = "Persistent audio engine is not initialised";
// The failure text in `setAutomation` spells this number out, so change both together.
constexpr std::size_t kAutomationPointLimit = 1024;

// Statuses are positive here, unlike the edit sessions' negative ones. There is no entry for 3,
// which in the two-sample tables below means that the second sample was not found; a region has
// only one sample.
const StatusMessages kRegion = {{1, kNotInitialised},
                                {2, "Kilnworth cached sample ID was not found"},
                                {4, "Kilnworth cached buffer is unavailable"},
                                {5, "Kilnworth sample rate is invalid"},
                                {6, "Kilnworth source contains invalid audio data"}};
// Codes 2 and 3 follow the argument order of the engine call, first sample then second. Codes 4 to
// 6 do not tell which of the two samples is at fault, so their texts name both.
const StatusMessages kTransientBody = {{1, kNotInitialised},
                                       {2, "Transient cached sample ID was not found"},
                                       {3, "Body cached sample ID was not found"},
                                       {4, "Transient or Body cached buffer is unavailable"},
                                       {5, "Transient or Body sample rate is invalid"},
                                       {6, "Transient or Body contains invalid audio data"},
                                       {7, "Native Transient-to-Body morph failed during processing"}};
// The numbers match the table above but the samples move along: 2 now means Body and 3 means Tail.
// Using one table for both joins would name the wrong sample.
const StatusMessages kBodyTail = {{1, kNotInitialised},
                                  {2, "Body cached sample ID was not found"},
                                  {3, "Tail cached sample ID was not found"},
                                  {4, "Body or Tail cached buffer is unavailable"},
                                  {5, "Body or Tail sample rate is invalid"},
                                  {6, "Body or Tail contains invalid audio data"},
                                  {7, "Native Body-to-Tail morph failed during processing"}};
const StatusMessages kNotReady = {{1, kNotInitialised}};
// For the character setter, which has no mapped codes: any status other than 0 gets the caller's
// unknown-error text.
const StatusMessages kNone = {};
const StatusMessages kRegionFilters = {{1, kNotInitialised}, {8, "Kilnworth preview filter region is invalid"}};
const StatusMessages kAutomation = {{8, "Invalid Kilnworth automation region, parameter or curve"}};

// 0 is success and never reaches the table. With the Body-to-Tail table, for example, status 3 is
// looked up and gives "Tail cached sample ID was not found".
CommandOutcome nullOr(int status, const StatusMessages& messages, const char* unknown) {
    if (status == 0) return CommandOutcome::none();
    return failureFor(status, messages, unknown);
}

// The engine's C functions take switches as int, so a flag becomes exactly 0 or 1.
int flag(const CommandCall& call, const char* key) { return call.flag(key) ? 1 : 0; }

// The engine gets one count for both arrays, so unequal lengths must be refused first, or it could
// read past the shorter one. 3 times with 2 values fail; 1024 pairs pass and 1025 fail.
CommandOutcome setAutomation(const KilnworthEngine& engine, int region, int parameter, const std::vector<float>& times,
                             const std::vector<float>& values) {
    if (times.size() != values.size())
        return CommandOutcome::failure("Kilnworth automation times and values must have equal lengths");
    if (times.size() > kAutomationPointLimit)
        return CommandOutcome::failure("Kilnworth automation is limited to 1024 points per curve");
    // For an empty vector `data()` may or may not be null, so an empty curve is passed explicitly
    // as two null pointers with count 0.
    const float* timeData = times.empty() ? nullptr : times.data();
    const float* valueData = values.empty() ? nullptr : values.data();
    // The limit above keeps the count within 1024, so the narrowing to int loses nothing.
    return nullOr(engine.setAutomation(region, parameter, timeData, valueData, (int) times.size()), kAutomation,
                  "Unknown Kilnworth automation error: ");
}

}  // namespace

// The lambdas outlive this call, so they capture the engine set by value. A reference to the
// parameter could dangle, and a later change to the caller's set does not affect commands already
// registered.
void registerKilnworthAuditionCommands(shell::DesktopRoom& room, const KilnworthEngine& engine) {
    auto& c = room.commands;
    // Each body reads its keys in the order of the engine's parameters.
    c.add("play_kilnworth_region", CommandMode::Ordered, [engine](CommandCall& call) {
        const int sampleId = call.integer("sampleId");
        // Declarators in one statement are initialised from left to right, so pitch is read before
        // volume. The same reads placed in the engine call's argument list would have no fixed
        // order.
        const float pitch = call.real("pitchSemitones"), volume = call.real("volume");
        const float sourceStart = call.real("sourceStartMs");
        const int hpfOn = flag(call, "hpfEnabled");
        const float hpfHz = call.real("hpfHz"), hpfQ = call.real("hpfResonance");
        const int lpfOn = flag(call, "lpfEnabled");
        const float lpfHz = call.real("lpfHz"), lpfQ = call.real("lpfResonance");
        const int part = call.integer("part");
        const float attack = call.real("attack"), drive = call.real("drive"), tailDist = call.real("tailDist");
        const int tailMode = call.integer("tailMode");
        const float overtoneDist = call.real("overtoneDist"), width = call.real("width");
        const int options = call.integer("regionOptions");
        const float fadeIn = call.real("regionFadeIn"), fadeOut = call.real("regionFadeOut");
        // Twenty positional arguments, all int or float, which convert to each other silently. Two
        // swapped arguments would still compile, so check any change against the engine's
        // signature.
        return nullOr(engine.playRegion(sampleId, pitch, volume, sourceStart, hpfOn, hpfHz, hpfQ, lpfOn, lpfHz, lpfQ,
                                        part, attack, drive, tailDist, tailMode, overtoneDist, width, options, fadeIn,
                                        fadeOut),
                      kRegion, "Unknown Kilnworth region preview error: ");
    });
    // No failure of its own: 0 stands for no pitch and for every engine failure.
    c.add("detect_kilnworth_pitch", CommandMode::Ordered, [engine](CommandCall& call) {
        const int sampleId = call.integer("sampleId");
        const float sourceStart = call.real("sourceStartMs");
        // The result skips `nullOr`, where a pitch other than 0 would be taken for an error
        // status.
        return CommandOutcome::value(engine.detectPitch(sampleId, sourceStart));
    });
    c.add("play_transient_body_morph", CommandMode::Ordered, [engine](CommandCall& call) {
        const int transient = call.integer("transientSampleId"), body = call.integer("bodySampleId");
        // Only the second sample of a join has a start offset: Body here, and Tail in the next
        // command.
        const float bodyStart = call.real("bodyStartMs"), crossfade = call.real("crossfadeMs");
        return nullOr(engine.playTransientBodyMorph(transient, body, bodyStart, crossfade), kTransientBody,
                      "Unknown Transient-to-Body morph error: ");
    });
    c.add("play_body_tail_morph", CommandMode::Ordered, [engine](CommandCall& call) {
        const int body = call.integer("bodySampleId"), tail = call.integer("tailSampleId");
        const float tailStart = call.real("tailStartMs"), crossfade = call.real("crossfadeMs");
        return nullOr(engine.playBodyTailMorph(body, tail, tailStart, crossfade), kBodyTail,
                      "Unknown Body-to-Tail morph error: ");
    });
    c.add("set_kilnworth_audition_filters", CommandMode::Ordered, [engine](CommandCall& call) {
        const int hpfOn = flag(call, "hpfEnabled");
        const float hpfHz = call.real("hpfHz"), hpfQ = call.real("hpfResonance");
        const int lpfOn = flag(call, "lpfEnabled");
        const float lpfHz = call.real("lpfHz"), lpfQ = call.real("lpfResonance");
        return nullOr(engine.setAuditionFilters(hpfOn, hpfHz, hpfQ, lpfOn, lpfHz, lpfQ), kNotReady,
                      "Unknown realtime Kilnworth filter error: ");
    });
    // Takes the same character keys as the region playback, in the same order, but no sample,
    // source start, filters, options or fades.
    c.add("set_kilnworth_audition_character", CommandMode::Ordered, [engine](CommandCall& call) {
        const float pitch = call.real("pitchSemitones"), volume = call.real("volume");
        const int part = call.integer("part");
        const float attack = call.real("attack"), drive = call.real("drive"), tailDist = call.real("tailDist");
        const int tailMode = call.integer("tailMode");
        const float overtoneDist = call.real("overtoneDist"), width = call.real("width");
        return nullOr(engine.setAuditionCharacter(pitch, volume, part, attack, drive, tailDist, tailMode, overtoneDist,
                                                  width),
                      kNone, "Unknown realtime Kilnworth character error: ");
    });
    // Through the character setter: part -1 makes the engine keep the pitch
    // as the composite preview's too, and leaves the audition neutral.
    c.add("set_kilnworth_main_preview_pitch", CommandMode::Ordered, [engine](CommandCall& call) {
        const float pitch = call.real("pitchSemitones");
        // Only the pitch comes from the page; the other eight arguments are fixed here.
        return nullOr(engine.setAuditionCharacter(pitch, 100.0f, -1, 0.0f, 0.0f, 0.0f, 0, 0.0f, 0.0f), kNone,
                      "Unknown realtime Kilnworth master pitch error: ");
    });
    c.add("set_kilnworth_main_preview_looping", CommandMode::Ordered, [engine](CommandCall& call) {
        return nullOr(engine.setPreviewLooping(flag(call, "loopEnabled")), kNotReady,
                      "Unknown Kilnworth loop update error: ");
    });
    c.add("set_kilnworth_main_preview_region_filters", CommandMode::Ordered, [engine](CommandCall& call) {
        // The region number is not checked here; the engine refuses a bad one with 8, which is why
        // this command has a table of its own.
        const int region = call.integer("region");
        const int hpfOn = flag(call, "hpfEnabled");
        const float hpfHz = call.real("hpfHz"), hpfQ = call.real("hpfResonance");
        const int lpfOn = flag(call, "lpfEnabled");
        const float lpfHz = call.real("lpfHz"), lpfQ = call.real("lpfResonance");
        return nullOr(engine.setPreviewRegionFilters(region, hpfOn, hpfHz, hpfQ, lpfOn, lpfHz, lpfQ), kRegionFilters,
                      "Unknown realtime Kilnworth region filter error: ");
    });
    c.add("set_kilnworth_automation", CommandMode::Ordered, [engine](CommandCall& call) {
        const int region = call.integer("region"), parameter = call.integer("parameter");
        // `setAutomation` hands the engine raw pointers into these vectors, so they are kept as
        // locals that live until the call has returned.
        const auto times = call.reals("times");
        const auto values = call.reals("values");
        return setAutomation(engine, region, parameter, times, values);
    });
}

}  // namespace tessarine::sound_design
