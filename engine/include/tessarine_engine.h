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
/* Plays a file to its end on a private device: 0 played, 1 null path, 2 no
 * such file, 3 no reader, 4 not a playable length or reading failed (running
 * out of memory too), 5 no output device, 6 unexpected failure. */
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
/* Takes no engine lock: the open device plays silence until it is started
   again (for a quit, while other calls may hold the engine). 0. */
TESSARINE_EXPORT int tessarine_engine_silence(void);
/* 0 written, 1 not ready, 2 a null pointer, 3 unexpected failure. */
TESSARINE_EXPORT int tessarine_engine_get_playback_telemetry(double* positionSeconds, double* durationSeconds, int* playing);
/* 0 playing, 1 not ready, 2 unknown id, 3 no buffer, 4 unexpected failure. */
TESSARINE_EXPORT int tessarine_engine_play_cached(int sampleId, float pitchSemitones, float volume);

/* Cached-sample store. */
TESSARINE_EXPORT int tessarine_engine_cache_wav(const char* path);
TESSARINE_EXPORT int tessarine_engine_cache_wav_memory(const uint8_t* data, size_t length);
TESSARINE_EXPORT int tessarine_engine_cache_wav_trimmed(const char* path, float trimStartMs, float fadeInMs);
TESSARINE_EXPORT int tessarine_engine_cache_wav_memory_trimmed(const uint8_t* data, size_t length, float trimStartMs, float fadeInMs);
TESSARINE_EXPORT int tessarine_engine_unload_cached(int sampleId);
TESSARINE_EXPORT int tessarine_engine_clone_cached(int sampleId);
/* The ids of the cached samples, ascending: up to `capacity` written to `out`;
   answers how many there are (more than capacity when `out` is too short). */
TESSARINE_EXPORT int tessarine_engine_cached_sample_ids(int* out, int capacity);
/* 0 cleared, 1 unexpected failure. */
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
 * settings stay). Takes no engine lock; safe while the device plays. A Space
 * response picked while playing is read on the caller's thread before the call
 * returns; one that cannot be read leaves the previous response. */
TESSARINE_EXPORT int tessarine_engine_update_processing_rack(const char* settingsJson);
/* Plays a cached sample through the live rack with these settings (a 10 s
 * Space tail is added when not looping): 0 playing, 1 not ready, 2 unknown id,
 * 3 no audio, 4 settings not parsed (also null), 5 played length out of range,
 * 6 a spectral refresh found the old preview not playing, 7 unexpected failure.
 * A Space response that a refresh's settings pick is read after the engine's
 * lock, on the caller's thread, before the call returns. */
TESSARINE_EXPORT int tessarine_engine_play_cached_with_processing(int sampleId, const char* settingsJson, float volume,
                                                                  int loop);
/* Renders a cached sample through the rack offline into a 24-bit WAV file:
 * 0 written, -1 null text or path, -2 unknown id, -3 no audio, -4 sample rate
 * not above 0, -5 render failed (settings not parsed too), -6 file not opened,
 * -7 no WAV writer, -8 writing failed. */
TESSARINE_EXPORT int tessarine_engine_render_cached_with_processing(int sampleId, const char* settingsJson,
                                                                    const char* outputPath);

/* Render surprise. */
/* Vrenn timeline and Ombra effect on a cached sample in place (vrennFirst 1:
 * Vrenn first), then a limit at 0.97 and a peak of 0.95: 0 done, -2 unknown id,
 * -3 no buffer, -4 rate not above 0, -5 processing failed. Stops playback of
 * the sample first. */
TESSARINE_EXPORT int tessarine_engine_apply_render_surprise(int sampleId, float ombraAmount, float vrennAmount, int preservePitch,
                                                            int vrennFirst);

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
/* Plexwell classic step render of 1..16 layers into a new 44.1 kHz stereo
 * sample: its id, or -1 not ready, -2 bad arguments, -3 unknown layer, -4 no
 * buffer, -5 bad rate, -6 bad audio, -7 processing failed. */
TESSARINE_EXPORT int tessarine_engine_create_plexwell_classic(const int* sampleIds, const float* gains, const int* categories,
                                                              int count, int rootIndex, float lengthSeconds,
                                                              float fixedLengthSeconds, int mainLevelFlag, int loopMask);
/* Constant-Q partial morph of A towards B into a new sample: its id, or -1 not
 * ready, -2/-3 unknown A/B, -4 no buffer, -5 bad rate, -6 no audio, -7 failed,
 * -8 mode above 1, -9 note value above 14. The Dravel form is mode 0 at
 * 172 BPM, note value 1. */
TESSARINE_EXPORT int tessarine_engine_create_dravel_cqt_morph(int sampleAId, int sampleBId, float blendPercent);
TESSARINE_EXPORT int tessarine_engine_create_plexwell_cqt_morph(int sampleAId, int sampleBId, float amountPercent, int mode,
                                                                float tempo, int noteValue);

/* Spectral sessions. */
/* Opens an editing session on a cached sample: session id >= 1 with the
 * working copy's sample id and duration written out, or -1 null out pointer,
 * -2 engine not ready, -3 unknown sample, -4 no buffer or rate, -5 no audio,
 * -6 analysis failed. */
TESSARINE_EXPORT int tessarine_engine_begin_cqt_spectral_session(int sampleId, int* outWorkingSampleId, float* outDurationSeconds);
/* Draws the working copy, row-major frequencyBins x timeBins, row 0 the
 * highest frequency: 385 rows by 961 columns the bounded-Q display, 385 rows
 * otherwise the constant-Q precision image, any other height the STFT view.
 * 0, -1 null out, -2 size outside 32..2048 x 32..1024, -3 unknown session,
 * -4 working copy unavailable, -5 failed, -6 the copy changed (a stroke,
 * undo or redo) or the session closed while the image was drawn: nothing
 * was written or kept. The constant-Q images are drawn without the engine's
 * lock, so other commands go on meanwhile. */
TESSARINE_EXPORT int tessarine_engine_get_cqt_spectral_session_image(int sessionId, float* out, int timeBins, int frequencyBins);
/* The share of the image being drawn that is done, 0..1 (1 when none is
 * being drawn): 0, -1 null out, -3 unknown session. */
TESSARINE_EXPORT int tessarine_engine_get_cqt_spectral_session_progress(int sessionId, float* outShare);
/* Applies one stroke: count records of five floats (x, y, radiusX, radiusY,
 * strength) with one mode each (0 erase, 1 laser, 2 reducer, 3 overseam,
 * 4 carve; all the same). Working sample id, or -1 null or count < 1,
 * -2 count > 20000, -3 unknown session, -4 working copy unusable, -5 the
 * change failed (the audio stays as it was), -6 mixed or unknown modes or a
 * non-finite value. */
TESSARINE_EXPORT int tessarine_engine_apply_cqt_spectral_session_stroke(int sessionId, const float* points, const int* modes, int count);
/* Working sample id, or -1 unknown session, -2 nothing to undo (redo),
 * -3 restore failed (the step stays). */
TESSARINE_EXPORT int tessarine_engine_undo_cqt_spectral_session(int sessionId);
TESSARINE_EXPORT int tessarine_engine_redo_cqt_spectral_session(int sessionId);
/* How many steps the session can undo and redo now (the oldest steps go
 * when the history would pass its byte budget): 0, -1 null out pointer,
 * -2 unknown session. */
TESSARINE_EXPORT int tessarine_engine_get_cqt_spectral_session_history(int sessionId, int* outUndoSteps, int* outRedoSteps);
/* 0 closed (playback of the working copy stops, the copy is removed), 1 unknown session. */
TESSARINE_EXPORT int tessarine_engine_end_cqt_spectral_session(int sessionId);

#ifdef __cplusplus
}
#endif

#endif
