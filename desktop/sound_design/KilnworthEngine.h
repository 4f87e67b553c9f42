// The engine functions the forge commands call, as one replaceable set: the
// commands use the real engine; tests hand in recording stand-ins of the same
// C signatures to force the codes the real engine rarely gives.
#pragma once

#include "KilnworthPreviewValues.h"
#include "shell/RenderSurprisePostProcess.h"

#include <tessarine_engine.h>

namespace tessarine::sound_design {

struct KilnworthEngine {
    KilnworthPreviewFunction<int> playPreview = &tessarine_engine_play_kilnworth_preview;
    KilnworthPreviewFunction<> refreshPreview = &tessarine_engine_refresh_kilnworth_preview;
    KilnworthPreviewFunction<const char*> exportPreview = &tessarine_engine_export_kilnworth_preview;
    decltype(&tessarine_engine_play_kilnworth_region) playRegion = &tessarine_engine_play_kilnworth_region;
    decltype(&tessarine_engine_detect_kilnworth_pitch) detectPitch = &tessarine_engine_detect_kilnworth_pitch;
    decltype(&tessarine_engine_play_transient_body_morph) playTransientBodyMorph =
        &tessarine_engine_play_transient_body_morph;
    decltype(&tessarine_engine_play_body_tail_morph) playBodyTailMorph = &tessarine_engine_play_body_tail_morph;
    decltype(&tessarine_engine_set_kilnworth_audition_filters) setAuditionFilters =
        &tessarine_engine_set_kilnworth_audition_filters;
    decltype(&tessarine_engine_set_kilnworth_audition_character) setAuditionCharacter =
        &tessarine_engine_set_kilnworth_audition_character;
    decltype(&tessarine_engine_set_kilnworth_main_preview_looping) setPreviewLooping =
        &tessarine_engine_set_kilnworth_main_preview_looping;
    decltype(&tessarine_engine_set_kilnworth_main_preview_region_filters) setPreviewRegionFilters =
        &tessarine_engine_set_kilnworth_main_preview_region_filters;
    decltype(&tessarine_engine_set_kilnworth_automation) setAutomation = &tessarine_engine_set_kilnworth_automation;
    // The export's Vrenn/Ombra post-process of the written file.
    decltype(&shell::apply_native_render_surprise_to_file) postProcessFile = &shell::apply_native_render_surprise_to_file;
};

}  // namespace tessarine::sound_design
