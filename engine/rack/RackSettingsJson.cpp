// The lenient reader of the rack settings JSON: every key optional, wrong
// types converted, numbers clamped; only a text that is not an object fails.
#include "rack/TessarineRackSettings.h"
#include "base/JuceJsonText.h"

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>
#include <numeric>

namespace {

using Settings = TessarineRackSettings;

// One row ties a JSON key to a float field and its closed range. parseRecord walks the table for
// the top-level record and for module records alike, so a new numeric setting is read everywhere
// once it has a row here.
struct NumberKey {
    const char* key;
    float Settings::*member;
    float low;
    float high;
};

constexpr NumberKey kNumberKeys[] = {
    {"heatDrive", &Settings::heatDrive, 0, 100},
    {"heatMix", &Settings::heatMix, 0, 100},
    {"filterCepsShift", &Settings::filterCepsShift, -12, 12},
    {"filterCepsAmount", &Settings::filterCepsAmount, 0, 100},
    {"filterCepsWarp", &Settings::filterCepsWarp, -100, 100},
    {"filterFreq", &Settings::filterFreq, 0, 100},
    {"filterRes", &Settings::filterRes, 0, 100},
    {"filterLfo", &Settings::filterLfo, 0, 100},
    {"filterLfoRate", &Settings::filterLfoRate, 0, 100},
    {"filterDrive", &Settings::filterDrive, 0, 100},
    {"filterEnvAmount", &Settings::filterEnvAmount, 0, 100},
    {"filterEnvDelay", &Settings::filterEnvDelay, 0, 100},
    {"filterEnvAttack", &Settings::filterEnvAttack, 0, 100},
    {"filterEnvDecay", &Settings::filterEnvDecay, 0, 100},
    {"filterEnvSustain", &Settings::filterEnvSustain, 0, 100},
    {"filterEnvRelease", &Settings::filterEnvRelease, 0, 100},
    {"bpm", &Settings::bpm, 20, 400},
    {"transientAttack", &Settings::transientAttack, -10, 10},
    {"transientSustain", &Settings::transientSustain, -10, 10},
    {"freqShift", &Settings::freqShift, -12, 12},
    {"freqShiftMix", &Settings::freqShiftMix, 0, 50},
    {"droneStretch", &Settings::droneStretch, 2, 20},
    {"dronePitch", &Settings::dronePitch, -12, 12},
    {"spectralDelayTime", &Settings::spectralDelayTime, 0, 100},
    {"spectralDelayMix", &Settings::spectralDelayMix, 0, 100},
    {"spaceSize", &Settings::spaceSize, 0, 100},
    {"spaceWet", &Settings::spaceWet, 0, 100},
    {"stereoWidth", &Settings::stereoWidth, -10, 10},
    {"stereoCrossover", &Settings::stereoCrossover, 20, 20000},
};

// Switches have no range; the value goes through truthFrom, so 1, "yes" and true all turn one on.
struct BoolKey {
    const char* key;
    bool Settings::*member;
};

constexpr BoolKey kBoolKeys[] = {
    {"heatEnabled", &Settings::heatEnabled},
    {"deEssEnabled", &Settings::deEssEnabled},
    {"filterCepsEnvTargetAmount", &Settings::filterCepsEnvTargetAmount},
    {"filterCepsEnvTargetShift", &Settings::filterCepsEnvTargetShift},
    {"filterCepsEnvTargetWarp", &Settings::filterCepsEnvTargetWarp},
    {"filterLfoSync", &Settings::filterLfoSync},
    {"filterSootpanEnabled", &Settings::filterSootpanEnabled},
    {"filterEnvEnabled", &Settings::filterEnvEnabled},
    {"filterEnvInvert", &Settings::filterEnvInvert},
    {"filterEnvTargetFreq", &Settings::filterEnvTargetFreq},
    {"filterEnvTargetLfo", &Settings::filterEnvTargetLfo},
    {"filterEnvTargetDrive", &Settings::filterEnvTargetDrive},
    {"transientEnabled", &Settings::transientEnabled},
    {"freqShiftEnabled", &Settings::freqShiftEnabled},
    {"pitchAdvancedOpen", &Settings::pitchAdvancedOpen},
    {"spectralDelayEnabled", &Settings::spectralDelayEnabled},
    {"spaceEnabled", &Settings::spaceEnabled},
    {"spectroNoTail", &Settings::spectroNoTail},
    {"stereoEnabled", &Settings::stereoEnabled},
    {"stereoWidthBelowCrossover", &Settings::stereoWidthBelowCrossover},
    {"stereoMono", &Settings::stereoMono},
};

// The position of a name in the list is the integer stored in the field, so reordering a list
// changes what existing JSON selects.
struct EnumKey {
    const char* key;
    int32_t Settings::*member;
    std::initializer_list<const char*> names;
};

// The same text may stand for different numbers in different rows: "TRI" is 1 for filterLfoShape
// but 2 for filterLfoTiming.
const EnumKey kEnumKeys[] = {
    {"heatMode", &Settings::heatMode, {"bleed", "tube", "warm", "console", "broken"}},
    {"filterMode", &Settings::filterMode, {"LP", "HP", "BP", "N", "RES", "CEPS"}},
    {"filterLfoShape", &Settings::filterLfoShape, {"SIN", "TRI", "SAW", "SQR", "RND"}},
    {"filterLfoTiming", &Settings::filterLfoTiming, {"STR", "DOT", "TRI"}},
    {"freqShiftMode", &Settings::freqShiftMode, {"beat", "synth", "ambi"}},
};

// JUCE's own text-to-number conversions gather digits and exponents in
// integers that overflow on long runs, so a text is read here: its leading
// number in the C locale, else 0.
double numberFromText(const juce::String& text)
{
    // Created once, on the first call, and kept for the life of the process. With it "0.5" reads
    // as 0.5 even where the process locale uses a decimal comma.
    static const locale_t c = newlocale(LC_ALL_MASK, "C", (locale_t) 0);
    const char* start = text.toRawUTF8();
    char* end = nullptr;
    const double value = c != (locale_t) 0 ? strtod_l(start, &end, c) : 0.0;
    // strtod_l leaves end at start when it finds no number, so "abc" gives 0 while "12abc" gives
    // 12. If the locale could not be created, end stays null and the result is 0 too.
    return end != start ? value : 0.0;
}

// A number from a JSON value: numbers and booleans as themselves, a text by
// its leading number, anything else 0.
double numberFrom(const juce::var& value) { return value.isString() ? numberFromText(value.toString()) : (double) value; }

// Truth as JUCE gives it (a text is true when its integer part is not 0, or
// it reads "true" or "yes"), without its integer conversion.
bool truthFrom(const juce::var& value)
{
    if (!value.isString())
        return static_cast<bool>(value);
    const juce::String text = value.toString().trim();
    // Truncation makes "0.9" false and "-1.5" true. The trim matters for the two words, since the
    // number reader skips leading blanks by itself.
    return std::trunc(numberFromText(text)) != 0.0 || text.equalsIgnoreCase("true") || text.equalsIgnoreCase("yes");
}

float clampToRange(float value, float low, float high)
{
    // Written as a negation so that NaN, which fails every comparison, lands on low instead of
    // passing through.
    if (!(value >= low))
        return low;
    return value > high ? high : value;
}

// Matching is case-sensitive, and a name that is not in the list selects entry 0.
int32_t enumIndex(const juce::String& text, std::initializer_list<const char*> names)
{
    int32_t index = 0;
    for (const char* name : names) {
        if (text == name)
            return index;
        ++index;
    }
    return 0;
}

// The float is clamped before it becomes an integer: NaN and huge values
// have no defined integer conversion.
int32_t irIndexFrom(const juce::var& value)
{
    const double index = (double) (float) numberFrom(value);
    if (!(index >= 0.0))
        return 0;
    // The fraction is dropped, so 3.9 gives 3, and 1e10 stops at 2147483647. Only the integer's
    // own range is enforced here, not the number of responses there are.
    return (int32_t) std::trunc(std::min(index, 2147483647.0));
}

// A value that is not an array leaves the curve as it was, whereas an empty array, or one without
// any object in it, empties the curve.
void readCurve(const juce::var& value, Settings::AutomationCurve& curve)
{
    const juce::Array<juce::var>* points = value.getArray();
    if (points == nullptr)
        return;
    const auto room = (size_t) std::min(points->size(), Settings::kMaxCurvePoints);
    std::vector<float> xs;
    std::vector<float> ys;
    xs.reserve(room);
    ys.reserve(room);
    for (const auto& point : *points) {
        // The limit counts accepted points, so skipped entries use up no room. Points are taken in
        // the order of the text, before sorting, so those beyond the limit are dropped whatever
        // their x.
        if (xs.size() >= (size_t) Settings::kMaxCurvePoints)
            break;
        if (!point.isObject())
            continue;
        xs.push_back(clampToRange((float) numberFrom(point.getProperty("x", juce::var())), 0.0f, 1.0f));
        ys.push_back(clampToRange((float) numberFrom(point.getProperty("y", juce::var())), 0.0f, 1.0f));
    }
    // Indices are sorted instead of the values so that each y stays with its x: xs {0.8, 0.2} give
    // order {1, 0}. The clamp above has removed NaN, which would break the ordering std::sort
    // relies on. Points with equal x may end up either way round.
    std::vector<size_t> order(xs.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return xs[a] < xs[b]; });
    curve.x.resize(order.size());
    curve.y.resize(order.size());
    for (size_t i = 0; i < order.size(); ++i) {
        curve.x[i] = xs[order[i]];
        curve.y[i] = ys[order[i]];
    }
}

// Leaves chainOrder holding each effect kind exactly once, whatever the array contains. Unknown
// names and repeats are skipped, and the kinds not named follow in ascending order: with four
// kinds, a list naming 2, 2, 0 would become 2, 0, 1, 3.
void readChainOrder(const juce::var& value, Settings& settings)
{
    const juce::Array<juce::var>* names = value.getArray();
    if (names == nullptr)
        return;
    std::array<bool, Settings::kEffectCount> seen{};
    size_t filled = 0;
    for (const auto& name : *names) {
        const int kind = effectFromName(name.toString());
        if (kind < 0 || seen[(size_t) kind])
            continue;
        // Marking the kind before it is stored also bounds filled: no kind is written twice, so
        // the index stays below kEffectCount.
        seen[(size_t) kind] = true;
        settings.chainOrder[filled++] = kind;
    }
    for (int kind = 0; kind < Settings::kEffectCount; ++kind)
        if (!seen[(size_t) kind])
            settings.chainOrder[filled++] = kind;
}

// Declared ahead because readModules and parseRecord call each other; the false passed by
// readModules ends the recursion.
std::shared_ptr<Settings> parseRecord(const juce::var& root, bool readModules);

void readModules(const juce::var& value, Settings& settings)
{
    const juce::Array<juce::var>* modules = value.getArray();
    if (modules == nullptr)
        return;
    for (const auto& entry : *modules) {
        // Counts the modules accepted so far, so malformed entries do not take a place from later
        // ones.
        if (settings.rackModules.size() >= (size_t) Settings::kMaxModules)
            break;
        if (!entry.isObject())
            continue;
        const int kind = effectFromName(entry.getProperty("effect", juce::var()).toString());
        const juce::var moduleSettings = entry.getProperty("settings", juce::var());
        if (kind < 0 || !moduleSettings.isObject())
            continue;
        // Through text and back, as a stored module would be read.
        juce::var reparsed;
        // A module that cannot be read is left out alone; the rest of the list is still taken.
        if (juce::JSON::parse(juce::JSON::toString(moduleSettings, false, 15), reparsed).failed())
            continue;
        auto parsed = parseRecord(reparsed, false);
        if (parsed == nullptr)
            continue;
        settings.rackModules.push_back({kind, std::move(parsed)});
    }
}

// Module settings are read one level deep only: their own module lists are ignored.
std::shared_ptr<Settings> parseRecord(const juce::var& root, bool withModules)
{
    juce::DynamicObject* object = root.getDynamicObject();
    // The one place where parsing gives up. Past this point a bad value costs at most its own
    // field, point or module.
    if (object == nullptr || root.isArray())
        return nullptr;
    auto settings = std::make_shared<Settings>();
    const auto& properties = object->getProperties();

    for (const auto& entry : kBoolKeys)
        if (const juce::var* value = properties.getVarPointer(entry.key))
            settings.get()->*entry.member = truthFrom(*value);
    for (const auto& entry : kNumberKeys) {
        // The clamp runs even when the key is absent, so a default is held to the range as well. A
        // present key of the wrong type does not restore the default: bpm given as "abc" reads as
        // 0 and becomes 20.
        float& member = settings.get()->*entry.member;
        if (const juce::var* value = properties.getVarPointer(entry.key))
            member = (float) numberFrom(*value);
        member = clampToRange(member, entry.low, entry.high);
    }
    if (const juce::var* value = properties.getVarPointer("spaceIrIndex"))
        settings->spaceIrIndex = irIndexFrom(*value);
    // An absent key keeps the default, but a present key with an unknown name sets 0.
    for (const auto& entry : kEnumKeys)
        if (const juce::var* value = properties.getVarPointer(entry.key))
            settings.get()->*entry.member = enumIndex(value->toString(), entry.names);

    // A parameter missing from the automation object yields an empty var, which readCurve ignores,
    // so its curve keeps the default.
    if (const juce::var* automation = properties.getVarPointer("automation"); automation != nullptr && automation->isObject())
        for (int i = 0; i < Settings::kAutomationParameterCount; ++i)
            readCurve(automation->getProperty(automationParameterKey((Settings::AutomationParameter) i), juce::var()),
                      settings->automation[(size_t) i]);
    if (const juce::var* order = properties.getVarPointer("chainOrder"))
        readChainOrder(*order, *settings);
    if (const juce::var* modules = properties.getVarPointer("rackModules"); modules != nullptr && withModules)
        readModules(*modules, *settings);
    return settings;
}

} // namespace

// Null means that the text did not parse or that its root is not an object. Otherwise the caller
// gets a new record that nothing else holds yet.
std::shared_ptr<TessarineRackSettings> TessarineRackSettings::fromJson(const char* json)
{
    const auto root = tessarine::parseJuceJson(json);
    if (!root)
        return nullptr;
    return parseRecord(*root, true);
}
