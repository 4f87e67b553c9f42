// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { SampleIdRegistry } from '../../native/sampleIds';
import { fakeChannel } from '../../testing/fakeChannel';
import { TrayStore } from '../../model/trayStore';
import { artistId } from './artists';
import { fadersLocked, shownCategories, withFader } from './mixRules';
import { Plexwell } from './plexwell';
import { classicTrayName, cleanedSourceName, layerExportName, morphTrayName, shortSourceName, type PlexwellAnswer } from './plexwellNames';
import { MIX_CATEGORIES, zeroMix, type Mix } from '../../model/plexwellSettings';

const mixOf = (levels: Partial<Mix>): Mix => ({ ...zeroMix(), ...levels });

describe('mix fader rules', () => {
  it('moves one fader, or in morph mode one category at a time', () => {
    const cases: Array<[string, Mix, keyof Mix, number, boolean, Mix]> = [
      ['independent', mixOf({ kick: 40 }), 'snare', 10, false, mixOf({ kick: 40, snare: 10 })],
      ['morph: raising zeroes the rest', mixOf({ kick: 40, bass: 70 }), 'snare', 10, true, mixOf({ snare: 10 })],
      ['morph: lowering to 0 leaves the rest', mixOf({ kick: 40 }), 'snare', 0, true, mixOf({ kick: 40 })],
      ['clamped to 0..100', mixOf({}), 'fx', 250, false, mixOf({ fx: 100 })],
      ['not a number is 0', mixOf({ fx: 5 }), 'fx', Number.NaN, false, mixOf({})],
    ];
    for (const [name, mix, category, value, morph, expected] of cases) {
      expect(withFader(mix, category, value, morph), name).toEqual(expected);
    }
  });

  it('hides BEAT in morph mode and locks the faders only with both sources', () => {
    expect(shownCategories(false)).toEqual([...MIX_CATEGORIES]);
    expect(shownCategories(true)).not.toContain('beat');
    expect(shownCategories(true)).toHaveLength(8);
    expect(fadersLocked({ A: {}, B: null })).toBe(false);
    expect(fadersLocked({ A: {}, B: {} })).toBe(true);
  });
});

describe('PLEXWELL names', () => {
  const answer = (extra: Partial<PlexwellAnswer>): PlexwellAnswer => ({
    name: 'TSSRN_Orrin_Vale_Kick_12345.wav', nativePath: '/tmp/x.wav', generationId: 'g', sourceA: '', sourceB: '', ...extra,
  });

  it('names tray entries of renders', () => {
    const cases: Array<[string, string, string]> = [
      ['classic', classicTrayName(answer({}), false), 'TSSRN_Orrin_Vale_Kick_12345.wav'],
      ['classic drops _v1', classicTrayName(answer({ name: 'TSSRN_A_Kick_12345_v1.wav' }), false), 'TSSRN_A_Kick_12345.wav'],
      ['classic month pack', classicTrayName(answer({ sourceA: 'TSSRN_Deep Bass 01.wav, /lib/TESSRN-Kick.aif' }), true),
        'TESSRN_Deep_Bass_01_X_Kick.wav'],
      ['classic month pack without sources', classicTrayName(answer({ sourceA: '' }), true), 'TSSRN_Orrin_Vale_Kick_12345.wav'],
      ['morph', morphTrayName(answer({ name: 'TSSRN_AXB_Bass_Morph_55555_v1.wav' }), false), 'TSSRN_AXB_Bass_Morph_55555.wav'],
      ['morph month pack', morphTrayName(answer({ sourceA: 'Pad.wav', sourceB: 'TSSRN_.wav' }), true),
        'TESSRN_PadXCURRENT_MONTH_SAMPLE_Morph.wav'],
      ['layer export', layerExportName('atmosphere', 'TSSRN_Orrin_Atmos_1.wav'), 'TSSRN_LAYER_ATMOSPHERE_TSSRN_Orrin_Atmos_1.wav'],
      ['layer export without a source name', layerExportName('kick', ''), 'TSSRN_LAYER_KICK_kick.wav'],
    ];
    for (const [name, got, expected] of cases) expect(got, name).toBe(expected);
  });

  it('shortens source names for the sides', () => {
    const cases: Array<[string | undefined, string]> = [
      ['TSSRN_Short.wav', 'Short'],
      ['/tmp/TSSRN-Pad.flac', 'Pad'],
      [undefined, 'TRAY SOUND'],
      ['TSSRN_.wav', 'TRAY SOUND'],
      ['TSSRN_Very_Long_Sample_Name_99999.wav', 'Very_Long_S…e_99999'],
    ];
    for (const [input, expected] of cases) expect(shortSourceName(input), String(input)).toBe(expected);
    expect(cleanedSourceName('  ')).toBe('CURRENT_MONTH_SAMPLE');
  });

  it('sends the month pack, a catalogue id or a slug as the artist id', () => {
    const catalogue = [{ id: 'art-77', name: 'Orrin Vale', categories: ['kick'] }];
    expect(artistId('MARCH PACK', catalogue)).toBe('current_month');
    expect(artistId('orrin VALE', catalogue)).toBe('art-77');
    expect(artistId('Pike & Pylon', catalogue)).toBe('pike_pylon');
    expect(artistId('  Quill & Ember! ', catalogue)).toBe('quill_ember');
  });
});

function panel(script: Parameters<typeof fakeChannel>[0] = {}, month = { label: 'MARCH PACK' }) {
  let cloneId = 600;
  const fake = fakeChannel({
    cache_audio_file: 77,
    clone_cached_audio_for_rondelay: () => ({ nativeCacheId: ++cloneId }),
    ...script,
  });
  const unloaded: number[] = [];
  const sampleIds = new SampleIdRegistry(async (id) => { unloaded.push(id); });
  const tray = new TrayStore({ channel: fake.channel, sampleIds, log: () => {}, now: () => 5000 });
  const statuses: string[] = [];
  const animation: string[] = [];
  const morphing: number[] = [];
  const model = new Plexwell({
    channel: fake.channel, tray, sampleIds, setStatus: (s) => statuses.push(s), bpm: () => 172, monthLabel: () => month.label,
    animation: { start: () => animation.push('start'), endLater: () => animation.push('end') },
    resetResampling: () => {}, markMorphing: (id) => morphing.push(id), random: () => 0.3, log: () => {},
  });
  return { model, fake, tray, unloaded, statuses, animation, morphing };
}

const settle = () => new Promise((r) => setTimeout(r, 0));

describe('PLEXWELL panel', () => {
  it('renders a classic sample into the tray with its layers', async () => {
    const stems = { kick: { gain: 0.5, source_name: 'TSSRN_Orrin_Kick_1.wav', nativePath: 'tessarine-cache://k' } };
    const { model, fake, tray, statuses, animation } = panel({
      render_plexwell_classic: {
        name: 'TSSRN_Orrin_Vale_Kick_12345.wav', nativePath: '/tmp/tessarine_plexwell_classic_3_1.wav',
        generationId: 'plexwell-1', sourceA: 'Kick 1', sourceB: '', mode: 'native-classic', stems,
      },
    });
    model.set('artistA', 'Orrin Vale');
    model.setFader('kick', 50);
    model.set('rift', 30);
    model.set('carvexFxOrder', 'ombra-vrenn');
    const entry = await model.render();
    expect(fake.argsOf('render_plexwell_classic')).toEqual([{
      artistA: 'orrin_vale', mix: { ...zeroMix(), kick: 50 }, foleyType: 'clicky', ombraEx: 0, vrennAmount: 30, vrennMode: 'C',
      carvexFxOrder: 0,
    }]);
    expect(entry).toMatchObject({
      name: 'TSSRN_Orrin_Vale_Kick_12345.wav', native_cache_id: 77, artistA: 'Orrin Vale', morphEnabled: false,
      qvrsRestricted: false, generationId: 'plexwell-1', stems,
    });
    expect(tray.list()[0]).toBe(entry);
    expect(statuses).toEqual(['RENDERING...', 'PLEXWELL READY']);
    expect(animation).toEqual(['start', 'end']);
  });

  it('reports a failed render and still ends the animation', async () => {
    const { model, fake, statuses, animation, tray } = panel();
    fake.fail('render_plexwell_classic', 'Library draw failed');
    expect(await model.render()).toBeNull();
    expect(statuses.at(-1)).toBe('PLEXWELL ERROR');
    expect(animation).toEqual(['start', 'end']);
    expect(tray.count()).toBe(0);
  });

  it('locks tray sources as private copies: the second lock zeroes and locks the faders', async () => {
    const { model, tray, unloaded, statuses } = panel();
    tray.prepend([{ id: 1, name: 'TSSRN_Pad.wav', native_path: '/tmp/pad.wav', native_cache_id: 11 }]);
    tray.prepend([{ id: 2, name: 'TSSRN_Bell.wav', native_path: '/tmp/bell.wav', native_cache_id: 12 }]);
    model.setFader('kick', 40);
    expect(await model.lockSource('A', 1)).toBe(true);
    expect(model.settings.morphEnabled).toBe(true);
    expect(model.settings.mix.kick).toBe(40);
    expect(await model.lockSource('B', 2)).toBe(true);
    expect(model.settings.mix).toEqual(zeroMix());
    model.setFader('snare', 10);
    expect(model.settings.mix.snare).toBe(0);
    expect(statuses.slice(-2)).toEqual(['LOCKING SOURCE B...', 'MORPH SOURCE B LOCKED']);

    // A new lock replaces the side's copy; choosing an artist clears it.
    await model.lockSource('A', 2);
    await settle();
    expect(unloaded).toEqual([601]);
    model.chooseArtist('A', 'Orrin Vale');
    await settle();
    expect(unloaded).toEqual([601, 603]);
    expect(model.view.sources.A).toBeNull();
    expect(await model.lockSource('B', 99)).toBe(false);
    expect(statuses.at(-1)).toBe('MORPH SOURCE NOT FOUND');
  });

  it('renders a morph from a locked source and an artist', async () => {
    const { model, fake, tray, morphing, statuses } = panel({
      render_plexwell_artist_morph: {
        name: 'TSSRN_PadXOrrin_Vale_Bass_Morph_12345.wav', nativePath: '/tmp/tessarine_plexwell_artist_wrench_5_1.wav',
        generationId: 'plexwell-morph-1', sourceA: 'TSSRN_Pad.wav', sourceB: 'Orrin drawn.wav', mode: 'native-cqt-wrench', stems: {},
      },
    });
    tray.prepend({ id: 1, name: 'TSSRN_Pad.wav', native_path: '/tmp/pad.wav', native_cache_id: 11 });
    await model.lockSource('A', 1);
    model.chooseArtist('B', 'Orrin Vale');
    model.set('morphRate', '1/4t');
    const entry = await model.render();
    const [args] = fake.argsOf('render_plexwell_artist_morph');
    expect(args).toMatchObject({
      sourceACacheId: 601, sourceBCacheId: null, sourceAName: 'TSSRN_Pad.wav', sourceBName: null, artistB: 'orrin_vale',
      blend: 50, morphStyle: 'wrench', bpm: 172, morphRate: '1/4t', carvexFxOrder: 1,
    });
    expect(entry).toMatchObject({ name: 'TSSRN_PadXOrrin_Vale_Bass_Morph_12345.wav', artistA: 'TSSRN_Pad.wav', artistB: 'Orrin Vale', morphEnabled: true });
    expect(entry!.stems).toBeUndefined();
    expect(morphing).toEqual([entry!.id]);
    expect(statuses.at(-1)).toBe('PLEXWELL MORPH READY');
  });

  it('relabels month-pack sides when the month changes', () => {
    const month = { label: 'MARCH PACK' };
    const { model } = panel({}, month);
    model.setCatalogue([{ id: 'current_month', name: 'This Month', categories: ['bass'] }]);
    expect(model.view.choices[0]).toBe('MARCH PACK');
    expect(model.view.choices).toHaveLength(61);
    model.set('artistA', 'MARCH PACK');
    model.set('artistB', 'FEBRUARY PACK');
    model.refreshMonth();
    expect(model.settings.artistA).toBe('MARCH PACK');
    month.label = 'APRIL PACK';
    model.refreshMonth();
    expect([model.settings.artistA, model.settings.artistB, model.view.choices[0]]).toEqual(['APRIL PACK', 'APRIL PACK', 'APRIL PACK']);
  });
});
