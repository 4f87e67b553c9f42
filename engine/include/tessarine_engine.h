/* The engine library's C interface. Every engine function acts on the one
 * engine object of the process; on/off arguments are ints (nonzero is on);
 * texts are NUL-terminated UTF-8 read during the call only; the library keeps
 * no pointer into caller memory. */
#ifndef TESSARINE_ENGINE_H
#define TESSARINE_ENGINE_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TESSARINE_EXPORT __attribute__((visibility("default")))

/* Stand-alone: no engine needed. */
TESSARINE_EXPORT float* tessarine_apply_gain(float* samples, int count, float gain);
TESSARINE_EXPORT int tessarine_test_audio(void);
TESSARINE_EXPORT int tessarine_play_wav(const char* path);

/* Lifecycle. */
TESSARINE_EXPORT int tessarine_engine_init(void);
TESSARINE_EXPORT int tessarine_engine_shutdown(void);
TESSARINE_EXPORT bool tessarine_engine_is_ready(void);

/* Master meters. */
TESSARINE_EXPORT int tessarine_engine_get_master_spectrum(float* bins, int count);
TESSARINE_EXPORT int tessarine_engine_get_master_pitch(float* outHz);
TESSARINE_EXPORT int tessarine_engine_get_master_stereo_scope(float* left, float* right, int count);

/* Transport. */
TESSARINE_EXPORT int tessarine_engine_play_wav(const char* path);
TESSARINE_EXPORT int tessarine_engine_stop(void);
TESSARINE_EXPORT int tessarine_engine_get_playback_telemetry(double* positionSeconds, double* durationSeconds, int* playing);
TESSARINE_EXPORT int tessarine_engine_play_cached(int sampleId, float pitchSemitones, float volume);

/* Cached-sample store. */
TESSARINE_EXPORT int tessarine_engine_cache_wav(const char* path);
TESSARINE_EXPORT int tessarine_engine_cache_wav_memory(const uint8_t* data, size_t length);
TESSARINE_EXPORT int tessarine_engine_cache_wav_trimmed(const char* path, float trimStartMs, float fadeInMs);
TESSARINE_EXPORT int tessarine_engine_cache_wav_memory_trimmed(const uint8_t* data, size_t length, float trimStartMs, float fadeInMs);
TESSARINE_EXPORT int tessarine_engine_unload_cached(int sampleId);
TESSARINE_EXPORT int tessarine_engine_clone_cached(int sampleId);
TESSARINE_EXPORT int tessarine_engine_clear_cache(void);
TESSARINE_EXPORT int tessarine_engine_export_cached_wav(int sampleId, const char* outputPath);

/* Impulse responses of the space effect. */
TESSARINE_EXPORT int tessarine_engine_get_space_ir_count(void);
TESSARINE_EXPORT int tessarine_engine_get_space_ir_name(int index, char* buffer, int capacity);

/* Processing edit sessions. */
TESSARINE_EXPORT int tessarine_engine_begin_processing_edit_session(int sampleId, int* outWorkingSampleId);
TESSARINE_EXPORT int tessarine_engine_reverse_processing_edit_session(int sessionId);
TESSARINE_EXPORT int tessarine_engine_end_fade_processing_edit_session(int sessionId, float fadeMs);
TESSARINE_EXPORT int tessarine_engine_crop_processing_edit_session(int sessionId, float startFraction, float endFraction);
TESSARINE_EXPORT int tessarine_engine_undo_processing_edit_session(int sessionId);
TESSARINE_EXPORT int tessarine_engine_redo_processing_edit_session(int sessionId);
TESSARINE_EXPORT int tessarine_engine_end_processing_edit_session(int sessionId);

/* Processing rack. */
/* Parses the rack settings JSON and publishes it to the live rack from the next
 * audio block on: 0 done, 1 null text, 2 not a JSON object (the previous
 * settings stay). Takes no engine lock; safe while the device plays. */
TESSARINE_EXPORT int tessarine_engine_update_processing_rack(const char* settingsJson);
/* Plays a cached sample through the live rack with these settings (a 10 s
 * Space tail is added when not looping): 0 playing, 1 not ready, 2 unknown id,
 * 3 no audio, 4 settings not parsed (also null), 5 played length out of range. */
TESSARINE_EXPORT int tessarine_engine_play_cached_with_processing(int sampleId, const char* settingsJson, float volume,
                                                                  int loop);
/* Renders a cached sample through the rack offline into a 24-bit WAV file:
 * 0 written, -1 null text or path, -2 unknown id, -3 no audio, -4 sample rate
 * not above 0, -5 render failed (settings not parsed too), -6 file not opened,
 * -7 no WAV writer, -8 writing failed. */
TESSARINE_EXPORT int tessarine_engine_render_cached_with_processing(int sampleId, const char* settingsJson,
                                                                    const char* outputPath);

/* Render surprise. */

/* Kilnworth forge. */
TESSARINE_EXPORT int tessarine_engine_set_kilnworth_audition_filters(int highPassOn, float highPassHz, float highPassResonance,
                                                                     int lowPassOn, float lowPassHz, float lowPassResonance);
TESSARINE_EXPORT int tessarine_engine_set_kilnworth_main_preview_region_filters(int region, int highPassOn, float highPassHz,
                                                                                float highPassResonance, int lowPassOn,
                                                                                float lowPassHz, float lowPassResonance);
TESSARINE_EXPORT int tessarine_engine_set_kilnworth_audition_character(float pitchSemitones, float volume, int part, float attack,
                                                                       float drive, float tailDistortion, int tailMode,
                                                                       float overtoneDistortion, float width);
TESSARINE_EXPORT int tessarine_engine_set_kilnworth_main_preview_pitch(float semitones);
TESSARINE_EXPORT int tessarine_engine_set_kilnworth_main_preview_looping(int loop);
TESSARINE_EXPORT int tessarine_engine_set_kilnworth_automation(int region, int parameter, const float* times, const float* values,
                                                               int count);
TESSARINE_EXPORT int tessarine_engine_play_kilnworth_region(int sampleId, float pitchSemitones, float volume, float sourceStartMs,
                                                            int highPassOn, float highPassHz, float highPassResonance,
                                                            int lowPassOn, float lowPassHz, float lowPassResonance, int part,
                                                            float attack, float drive, float tailDistortion, int tailMode,
                                                            float overtoneDistortion, float width, int regionOptions,
                                                            float regionFadeIn, float regionFadeOut);
TESSARINE_EXPORT float tessarine_engine_detect_kilnworth_pitch(int sampleId, float sourceStartMs);
/* Composite preview. Morph joins: 0 joined and playing, 1 not ready, 2/3 first/second id unknown,
 * 4 no buffer, 5 bad rate, 6 no channels or frames, 7 processing failed. Forge play/refresh/export
 * take the recipe's 57 values in this order (flags as ints, nonzero meaning on); codes 0 to 7 as the
 * steps report them, refresh 1 when nothing plays, export 8 empty path, 9 file cannot be opened,
 * 10 no WAV writer, 11 writing failed. */
TESSARINE_EXPORT int tessarine_engine_play_transient_body_morph(int transientSampleId, int bodySampleId, float bodyStartMs,
                                                                float crossfadeMs);
TESSARINE_EXPORT int tessarine_engine_play_body_tail_morph(int bodySampleId, int tailSampleId, float tailStartMs,
                                                           float crossfadeMs);
TESSARINE_EXPORT int tessarine_engine_play_kilnworth_preview(int transientSampleId, int bodySampleId,
    int tailSampleId, float bodyStartMs, float tailStartMs, float transientBodyMorphMs, float bodyTailMorphMs,
    float transientPitch, float transientVolume, float transientSourceStartMs, float transientFadeIn,
    int transientHpfEnabled, float transientHpfHz, float transientHpfResonance, int transientLpfEnabled,
    float transientLpfHz, float transientLpfResonance, float bodyPitch, float bodyVolume, float bodySourceStartMs,
    float bodyDrive, int bodyHpfEnabled, float bodyHpfHz, float bodyHpfResonance, int bodyLpfEnabled,
    float bodyLpfHz, float bodyLpfResonance, float tailPitch, float tailVolume, float tailSourceStartMs,
    float tailDist, int tailMode, float tailWidth, int monoMask, int overtonePhaseInvert, int tailHpfEnabled,
    float tailHpfHz, float tailHpfResonance, int tailLpfEnabled, float tailLpfHz, float tailLpfResonance,
    int overtoneSampleId, float overtoneStartMs, float overtoneEndMs, float overtoneSourceStartMs,
    float overtonePitch, float overtoneVolume, float overtoneDist, float overtoneFadeIn, float overtoneFadeOut,
    int overtoneHpfEnabled, float overtoneHpfHz, int overtoneLpfEnabled, float overtoneLpfHz, float totalDurationMs,
    float masterPitch, float masterFadeOut, int loopEnabled);
TESSARINE_EXPORT int tessarine_engine_refresh_kilnworth_preview(int transientSampleId, int bodySampleId,
    int tailSampleId, float bodyStartMs, float tailStartMs, float transientBodyMorphMs, float bodyTailMorphMs,
    float transientPitch, float transientVolume, float transientSourceStartMs, float transientFadeIn,
    int transientHpfEnabled, float transientHpfHz, float transientHpfResonance, int transientLpfEnabled,
    float transientLpfHz, float transientLpfResonance, float bodyPitch, float bodyVolume, float bodySourceStartMs,
    float bodyDrive, int bodyHpfEnabled, float bodyHpfHz, float bodyHpfResonance, int bodyLpfEnabled,
    float bodyLpfHz, float bodyLpfResonance, float tailPitch, float tailVolume, float tailSourceStartMs,
    float tailDist, int tailMode, float tailWidth, int monoMask, int overtonePhaseInvert, int tailHpfEnabled,
    float tailHpfHz, float tailHpfResonance, int tailLpfEnabled, float tailLpfHz, float tailLpfResonance,
    int overtoneSampleId, float overtoneStartMs, float overtoneEndMs, float overtoneSourceStartMs,
    float overtonePitch, float overtoneVolume, float overtoneDist, float overtoneFadeIn, float overtoneFadeOut,
    int overtoneHpfEnabled, float overtoneHpfHz, int overtoneLpfEnabled, float overtoneLpfHz, float totalDurationMs,
    float masterPitch, float masterFadeOut);
TESSARINE_EXPORT int tessarine_engine_export_kilnworth_preview(int transientSampleId, int bodySampleId,
    int tailSampleId, float bodyStartMs, float tailStartMs, float transientBodyMorphMs, float bodyTailMorphMs,
    float transientPitch, float transientVolume, float transientSourceStartMs, float transientFadeIn,
    int transientHpfEnabled, float transientHpfHz, float transientHpfResonance, int transientLpfEnabled,
    float transientLpfHz, float transientLpfResonance, float bodyPitch, float bodyVolume, float bodySourceStartMs,
    float bodyDrive, int bodyHpfEnabled, float bodyHpfHz, float bodyHpfResonance, int bodyLpfEnabled,
    float bodyLpfHz, float bodyLpfResonance, float tailPitch, float tailVolume, float tailSourceStartMs,
    float tailDist, int tailMode, float tailWidth, int monoMask, int overtonePhaseInvert, int tailHpfEnabled,
    float tailHpfHz, float tailHpfResonance, int tailLpfEnabled, float tailLpfHz, float tailLpfResonance,
    int overtoneSampleId, float overtoneStartMs, float overtoneEndMs, float overtoneSourceStartMs,
    float overtonePitch, float overtoneVolume, float overtoneDist, float overtoneFadeIn, float overtoneFadeOut,
    int overtoneHpfEnabled, float overtoneHpfHz, int overtoneLpfEnabled, float overtoneLpfHz, float totalDurationMs,
    float masterPitch, float masterFadeOut, const char* outputPath);

/* Constant-Q views, roundtrip and morphs. */
TESSARINE_EXPORT int tessarine_engine_get_cqt_spectrogram(int sampleId, float* out, int timeBins, int frequencyBins, float* outDurationSeconds);
TESSARINE_EXPORT int tessarine_engine_create_cqt_spectral_edit(int sampleId, const float* edits, const int* modes, int count);
TESSARINE_EXPORT int tessarine_engine_play_cached_gaborator_roundtrip(int sampleId);

/* Spectral sessions. */

#ifdef __cplusplus
}
#endif

#endif
