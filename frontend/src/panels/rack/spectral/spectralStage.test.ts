import { describe, expect, it } from 'vitest';
import type { SpectralEdit } from './strokeGeometry';
import { SPECTRAL_TOOLS, type SpectralTool } from './strokeGeometry';
import { TOOL_IMAGE } from './colorMaps';
import { displayedImage } from './SpectralStageView';
import { holdCommand, stageKit } from './stageTestKit';

const settle = async () => { for (let i = 0; i < 30; i += 1) await Promise.resolve(); await new Promise((r) => setTimeout(r, 0)); };

const laser = (x: number): SpectralEdit[] => [{ tool: 'laser', x, y: 0.5, radiusX: 0.012, radiusY: 0.0025, strength: 1 }];

describe('spectral stage chain', () => {
  it('opens on boundary fades and a constant-Q session, then reads and draws only the picture it shows', async () => {
    const { fake, card, stage, statuses, encoded, destinations } = stageKit();
    await card.openTray(10);
    await stage.open();
    expect(fake.names()).toEqual([
      'init_audio_engine', 'begin_processing_edit_session', 'end_fade_processing_edit_session', 'reverse_processing_edit_session',
      'end_fade_processing_edit_session', 'reverse_processing_edit_session', 'begin_cqt_spectral_session',
      'read_cqt_spectral_session',
    ]);
    expect(destinations).toHaveLength(1);
    expect(destinations[0]).toBeInstanceOf(ArrayBuffer);
    expect(fake.argsOf('begin_processing_edit_session')).toEqual([{ sampleId: 42 }]);
    expect(fake.argsOf('end_fade_processing_edit_session')).toEqual([{ sessionId: 71, fadeMs: 5 }, { sessionId: 71, fadeMs: 5 }]);
    expect(fake.argsOf('begin_cqt_spectral_session')).toEqual([{ sampleId: 801 }]);
    expect(fake.argsOf('read_cqt_spectral_session')).toEqual([{ sessionId: 1, timeBins: 960, frequencyBins: 385, binaryValues: true }]);
    expect(encoded).toEqual(['960x385']);
    expect(stage.state).toMatchObject({ tool: 'blackhole', plainImage: null, toolImages: { blackhole: 'data:image/png;960x385:1' } });
    expect(card.state.spectralShown).toBe(true);
    expect(statuses.slice(-2)).toEqual(['BUILDING SPECTROGRAM...', 'SPECTROGRAM READY']);
  });

  // Per tool: the reads (their heights) and encodes of selecting it after an
  // open, of a stroke, then of selecting another tool, the first one again,
  // and SUBTLE KNIFE (or OVERSEAM for it).
  it.each(SPECTRAL_TOOLS)('with %s, a stroke reads and encodes only the picture shown; the others come when first shown', async (tool) => {
    const { fake, card, stage, encoded } = stageKit();
    await card.openTray(10);
    await stage.open();
    const other: SpectralTool = tool === 'laser' ? 'reduce' : 'laser';
    const last: SpectralTool = tool === 'erase' ? 'harmonic' : 'erase';
    const height = (t: SpectralTool) => (t === 'erase' ? 384 : 385);
    const reads: number[][] = [];
    const encodes: number[] = [];
    const step = async (run: () => unknown) => {
      const calls = fake.calls.length;
      const images = encoded.length;
      await run();
      await settle();
      reads.push(fake.calls.slice(calls).filter((c) => c.name === 'read_cqt_spectral_session').map((c) => Number(c.args?.frequencyBins)));
      encodes.push(encoded.length - images);
      expect(displayedImage(stage.state)).toMatch(new RegExp(`^data:image/png;960x${height(stage.state.tool)}:`));
    };
    await step(() => stage.selectTool(tool));
    await step(() => stage.commitStroke(laser(0.2)));
    // Only the shown picture is left: the others showed the audio before the stroke.
    expect([stage.state.plainImage !== null, Object.keys(stage.state.toolImages)]).toEqual(
      tool === 'erase' ? [true, []] : [false, [TOOL_IMAGE[tool]]]);
    await step(() => stage.selectTool(other));
    await step(() => stage.selectTool(tool));
    await step(() => stage.selectTool(last));
    expect(reads).toEqual([tool === 'erase' ? [384] : [], [height(tool)], tool === 'erase' ? [385] : [], [], tool === 'erase' ? [] : [384]]);
    expect(encodes).toEqual([tool === 'blackhole' ? 0 : 1, 1, 1, 0, 1]);
  });

  it('says the edit is ready once its picture can have been drawn', async () => {
    const drawn: Array<{ image: string; status: string | undefined }> = [];
    const r: ReturnType<typeof stageKit> = stageKit({}, {
      pictureDrawn: async (image) => { drawn.push({ image, status: r.statuses.at(-1) }); },
    });
    await r.card.openTray(10);
    await r.stage.open();
    await r.stage.commitStroke(laser(0.2));
    expect(drawn).toEqual([
      { image: 'data:image/png;960x385:1', status: 'BUILDING SPECTROGRAM...' },
      { image: 'data:image/png;960x385:2', status: 'UPDATING SOUND...' }]);
    expect(r.statuses.at(-1)).toBe('SPECTRAL EDIT READY');
  });

  it('shows the share of the picture drawn once an open takes a few seconds, and stops asking when it is shown', async () => {
    let release = () => {};
    const gate = new Promise<void>((resolve) => { release = resolve; });
    const { fake, card, stage, statuses, frames, clock } = stageKit(
      { read_cqt_spectral_session_progress: () => ({ share: 0.42 }) }, { pictureGate: () => gate });
    await card.openTray(10);
    const opening = stage.open();
    await settle();
    clock.now = 2_000;
    frames.step(2_000);
    await settle();
    expect(fake.names()).not.toContain('read_cqt_spectral_session_progress');
    expect(statuses.at(-1)).toBe('BUILDING SPECTROGRAM...');
    clock.now = 3_500;
    frames.step(3_500);
    await settle();
    expect(fake.argsOf('read_cqt_spectral_session_progress')).toEqual([{ sessionId: 1 }]);
    expect(statuses.at(-1)).toBe('BUILDING SPECTROGRAM... 42%');
    release();
    await opening;
    expect(statuses.at(-1)).toBe('SPECTROGRAM READY');
    clock.now = 9_000;
    frames.step(9_000);
    await settle();
    expect(fake.argsOf('read_cqt_spectral_session_progress')).toHaveLength(1);
  });

  it('refuses a sample that only has a web address', async () => {
    const { fake, card, stage, tray, statuses } = stageKit();
    tray.prepend({ id: 12, name: 'Web.wav', url: 'https://example.test/web.wav' });
    await card.openTray(12);
    await stage.open();
    expect(fake.names()).not.toContain('begin_processing_edit_session');
    expect(statuses.at(-1)).toBe('SPECTROGRAM ERROR');
    expect(card.state.spectralShown).toBe(false);
    expect(stage.hasSession()).toBe(false);
  });

  it('an engine undo failure switches to replay for good: a new session replays the history up to the cursor', async () => {
    const { fake, card, stage, statuses } = stageKit();
    await card.openTray(10);
    await stage.open();
    await stage.commitStroke(laser(0.2));
    await stage.commitStroke(laser(0.4));
    fake.fail('undo_cqt_spectral_session', 'Native CQT undo resynthesis failed');
    const before = fake.calls.length;
    await stage.undo();
    const after = fake.calls.slice(before).map((c) => c.name);
    expect(after.slice(0, 4)).toEqual(['undo_cqt_spectral_session', 'begin_cqt_spectral_session', 'apply_cqt_spectral_session_stroke', 'end_cqt_spectral_session']);
    expect(fake.argsOf('begin_cqt_spectral_session').at(-1)).toEqual({ sampleId: 801 });
    expect(fake.argsOf('apply_cqt_spectral_session_stroke').at(-1)).toEqual({ sessionId: 2, edits: laser(0.2) });
    expect(fake.argsOf('end_cqt_spectral_session')).toEqual([{ sessionId: 1 }]);
    expect(stage.state).toMatchObject({ replay: true, canUndo: true, canRedo: true, outputCacheId: 902 });
    expect(statuses.at(-1)).toBe('SPECTRAL UNDO');

    // The engine would answer now, but the stage stays in replay mode.
    fake.answer('undo_cqt_spectral_session', 902);
    await stage.undo();
    expect(fake.argsOf('undo_cqt_spectral_session')).toHaveLength(1);
    expect(fake.argsOf('begin_cqt_spectral_session').at(-1)).toEqual({ sampleId: 801 });
    expect(stage.state).toMatchObject({ canUndo: false, canRedo: true, outputCacheId: 903 });
    await stage.redo();
    expect(fake.argsOf('redo_cqt_spectral_session')).toHaveLength(0);
    expect(fake.argsOf('apply_cqt_spectral_session_stroke').at(-1)).toEqual({ sessionId: 4, edits: laser(0.2) });
    expect(statuses.at(-1)).toBe('SPECTRAL REDO');
  });

  it('UNDO goes as far back as the engine keeps steps, and REDO comes back up', async () => {
    const { fake, card, stage } = stageKit({}, { engineKeepsSteps: 2 });
    await card.openTray(10);
    await stage.open();
    for (const x of [0.2, 0.4, 0.6]) await stage.commitStroke(laser(x));
    expect(fake.argsOf('read_cqt_spectral_session_history')).toHaveLength(3);
    expect(stage.state).toMatchObject({ canUndo: true, canRedo: false });
    await stage.undo();
    await stage.undo();
    expect(stage.state).toMatchObject({ canUndo: false, canRedo: true });
    await stage.undo();
    expect(fake.argsOf('undo_cqt_spectral_session')).toHaveLength(2);
    await stage.redo();
    expect(stage.state).toMatchObject({ canUndo: true, canRedo: true });
    // The whole history is still replayed into a rebuilt session.
    expect(stage.historySnapshot.entries).toHaveLength(3);
  });

  it('SPECTRO LIVE starts in the queue with the session output, and each stroke, undo and redo pushes the new output', async () => {
    const { fake, card, stage, statuses } = stageKit();
    await card.openTray(10);
    await stage.open();
    const started: number[] = [];
    await stage.runLive(async (outputCacheId) => { started.push(outputCacheId); });
    expect(started).toEqual([901]);
    const pushed: Array<[string, number]> = [];
    let live = true;
    stage.attachSpectroLive({ push: async (outputCacheId) => { pushed.push([fake.names().at(-1)!, outputCacheId]); return live; } });
    await stage.commitStroke(laser(0.2));
    expect(statuses.at(-1)).toBe('SPECTRO LIVE UPDATED');
    await stage.undo();
    expect(statuses.at(-1)).toBe('SPECTRO LIVE UNDO');
    await stage.redo();
    expect(statuses.at(-1)).toBe('SPECTRO LIVE REDO');
    // Each push comes after the step and the new pictures, with the session output.
    expect(pushed).toEqual([['read_cqt_spectral_session', 901], ['read_cqt_spectral_session', 901], ['read_cqt_spectral_session', 901]]);
    live = false;
    await stage.commitStroke(laser(0.4));
    expect(statuses.at(-1)).toBe('SPECTRAL EDIT READY');
  });

  it('a sample switch during a queued operation releases the chain and drops what was waiting', async () => {
    const { fake, card, stage, unloaded, statuses, sampleIds } = stageKit();
    await card.openTray(10);
    await stage.open();
    // PRE HEAT baked, so the chain holds a render of its own.
    stage.selectTool('blackhole');
    stage.setHeat({ enabled: true });
    stage.setHeatPosition('pre');
    await stage.commitStroke([{ tool: 'blackhole', x: 0.5, y: 0.5, radiusX: 0.07, radiusY: 0.2, strength: 1 }]);
    const render = fake.argsOf('render_processing_rack')[0];
    expect(render).toMatchObject({ sampleId: 902, outputName: 'spectro_preheat_5000.wav' });
    expect(JSON.parse(String(render.settingsJson)).rackModules[0]).toMatchObject({ id: 'spectro-heat', settings: { heatEnabled: true } });
    const baseSource = stage.currentChain!.baseSourceId!;
    expect(sampleIds.holderCount(baseSource)).toBe(1);
    expect(stage.state.baked).toBe(true);
    // The bake ended the old chain's session before it built a new one on
    // the render; the boundary's fades and reversals ran once, and their
    // session went with the render's first session.
    expect(fake.argsOf('end_cqt_spectral_session')).toEqual([{ sessionId: 1 }, { sessionId: 2 }]);
    expect(fake.argsOf('end_processing_edit_session')).toEqual([{ sessionId: 71 }]);
    expect(fake.names().filter((n) => n.endsWith('_processing_edit_session'))).toEqual([
      'begin_processing_edit_session', 'end_fade_processing_edit_session', 'reverse_processing_edit_session',
      'end_fade_processing_edit_session', 'reverse_processing_edit_session', 'end_processing_edit_session']);
    expect(fake.argsOf('begin_cqt_spectral_session').slice(0, 2)).toEqual([{ sampleId: 801 }, { sampleId: 801 }]);
    expect(fake.names().indexOf('end_cqt_spectral_session')).toBeLessThan(fake.names().indexOf('begin_cqt_spectral_session', fake.names().indexOf('begin_cqt_spectral_session') + 1));
    expect(fake.argsOf('begin_cqt_spectral_session').at(-1)).toEqual({ sampleId: baseSource });

    const held = holdCommand(fake, 'apply_cqt_spectral_session_stroke');
    const stroke = stage.commitStroke([{ tool: 'blackhole', x: 0.3, y: 0.5, radiusX: 0.07, radiusY: 0.2, strength: 1 }]);
    const undo = stage.undo();
    await settle();
    expect(stage.isBusy).toBe(true);
    expect(stage.commitStroke(laser(0.9))).toBeInstanceOf(Promise);
    await card.openTray(11);
    expect(fake.argsOf('end_cqt_spectral_session').at(-1)).toEqual({ sessionId: 3 });
    expect(unloaded).toContain(baseSource);
    expect(card.state.spectralShown).toBe(false);
    const callsAtSwitch = fake.calls.length;
    held.release(902);
    await stroke;
    await undo;
    await settle();
    expect(fake.calls.slice(callsAtSwitch).map((c) => c.name)).toEqual([]);
    expect(statuses).not.toContain('SPECTRAL STROKE ERROR');
    expect(stage.hasSession()).toBe(false);
    expect(stage.historySnapshot.entries).toHaveLength(0);
  });
});

describe('spectral stage strokes, preview and apply', () => {
  it('a gesture above the command limit reaches the engine thinned to 20,000 points as one undo step', async () => {
    const { fake, card, stage } = stageKit();
    await card.openTray(10);
    await stage.open();
    const long: SpectralEdit[] = Array.from({ length: 30_000 }, (_, i) => ({ tool: 'laser', x: i / 30_000, y: 0.5, radiusX: 0.012, radiusY: 0.0025, strength: 1 }));
    await stage.commitStroke(long);
    expect((fake.argsOf('apply_cqt_spectral_session_stroke')[0].edits as unknown[]).length).toBe(20_000);
    expect(stage.historySnapshot.entries).toHaveLength(1);
  });

  it('a build under a playing PREVIEW FX says so until its picture is drawn, then that the edit plays', async () => {
    const { card, stage, statuses } = stageKit({}, { stopsSay: true });
    await card.openTray(10);
    await card.previewFx();
    expect([card.state.previewing, statuses.at(-1)]).toEqual([true, 'PLAYING NATIVE PREVIEW']);
    const from = statuses.length;
    const opening = stage.open();
    await opening;
    expect(statuses.slice(from, -1)).toEqual(['BUILDING SPECTROGRAM...']);
    expect(statuses.at(-1)).toBe('PLAYING SPECTRAL EDIT');
    expect(stage.state.loading).toBe(false);
  });

  it('a rebuilt chain swaps the playing preview in place; code 6 ends the preview, code 60 is an error', async () => {
    const { fake, card, stage, statuses, clock } = stageKit();
    await card.openTray(10);
    await stage.open();
    await card.previewFx();
    const play = fake.argsOf('play_cached_audio_with_processing');
    expect(play).toHaveLength(1);
    expect(play[0]).toMatchObject({ sampleId: 901, volume: 80, loopAudio: true });
    expect(JSON.parse(String(play[0].settingsJson)).chainOrder[0]).toBe('heat');
    expect(card.state.previewing).toBe(true);
    expect(statuses.at(-1)).toBe('PLAYING SPECTRAL EDIT');
    clock.now = 500;

    // PRE HEAT before the first cut rebuilds the chain while it plays.
    stage.setHeat({ enabled: true });
    stage.setHeatPosition('pre');
    await stage.commitStroke([{ tool: 'blackhole', x: 0.5, y: 0.5, radiusX: 0.07, radiusY: 0.2, strength: 1 }]);
    const refresh = fake.argsOf('play_cached_audio_with_processing')[1];
    expect(refresh.sampleId).toBe(903);
    // The rebuild took the boundary over (no second one), ended it with the render, and the playing session stayed for the swap.
    const names = fake.names();
    expect(names.filter((n) => n === 'begin_processing_edit_session')).toHaveLength(1);
    expect(names.indexOf('end_processing_edit_session')).toBeLessThan(names.lastIndexOf('begin_cqt_spectral_session'));
    expect(names.lastIndexOf('end_cqt_spectral_session')).toBeGreaterThan(names.indexOf('play_cached_audio_with_processing', names.indexOf('play_cached_audio_with_processing') + 1));
    expect(JSON.parse(String(refresh.settingsJson)).spectroPreviewRefreshCacheId).toBe(901);
    expect(fake.names().filter((n) => n === 'engine_stop')).toHaveLength(1);
    expect(statuses.at(-1)).toBe('SPECTRAL EDIT READY');

    // A replay swap whose refresh finds the preview ended clears the preview state.
    fake.fail('undo_cqt_spectral_session', 'x');
    fake.fail('play_cached_audio_with_processing', 'Unknown native processing preview error: 6');
    await stage.undo();
    expect(card.state.previewing).toBe(false);
    expect(statuses.at(-1)).toBe('SPECTRAL UNDO');

    fake.answer('play_cached_audio_with_processing', null);
    await card.previewFx();
    expect(card.state.previewing).toBe(true);
    const playing = stage.state.outputCacheId;
    fake.fail('play_cached_audio_with_processing', 'Unknown native processing preview error: 60');
    await stage.redo();
    expect(statuses.at(-1)).toBe('SPECTRAL REDO ERROR');
    expect(card.state.previewing).toBe(true);
    expect(stage.state).toMatchObject({ outputCacheId: playing, canRedo: true, canUndo: false });
  });

  it('the preview playhead takes its place from the engine, not from the page clock', async () => {
    const { card, stage, clock, frames } = stageKit({
      get_native_playback_telemetry: { positionSeconds: 0.5, durationSeconds: 2, playing: true },
    });
    await card.openTray(10);
    await stage.open();
    await card.previewFx();
    // The page's clock says 1.5 s of the 2 s loop; the engine, held back by a change, plays at 0.5 s.
    clock.now = 1_500;
    await new Promise((resolve) => setTimeout(resolve, 150));
    await settle();
    frames.step(clock.now);
    expect(stage.state.progress).toBeCloseTo(0.25);
  });

  it('APPLY renders the edit into a new first tray entry, closes the card and releases the chain', async () => {
    const { fake, card, stage, tray, statuses, sampleIds } = stageKit();
    await card.openTray(10);
    await stage.open();
    await stage.commitStroke(laser(0.5));
    await card.apply();
    await settle();
    expect(fake.argsOf('render_processing_rack').at(-1)).toMatchObject({ sampleId: 901, outputName: 'Kick_v1.wav' });
    const first = tray.list()[0];
    expect(first).toMatchObject({ name: 'Kick_v1.wav', artistA: 'A', native_path: '/tmp/tessarine_processing_Kick_v1.wav' });
    expect(sampleIds.holderCount(first.native_cache_id!)).toBe(1);
    expect(statuses).toContain('PROCESSED');
    expect(card.state.open).toBe(false);
    expect(fake.argsOf('end_cqt_spectral_session')).toEqual([{ sessionId: 1 }]);
    expect(fake.argsOf('end_processing_edit_session')).toContainEqual({ sessionId: 71 });
    expect(sampleIds.holderCount(first.native_cache_id!)).toBe(1);
    expect(stage.hasSession()).toBe(false);
  });
});
