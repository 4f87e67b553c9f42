import { describe, expect, it } from 'vitest';
import {
  cleanStem, displayName, FiveDigitIds, resamplingResultName, sanitizeName, saveName, uploadName,
  versionedProcessingName, withoutV1,
} from './trayNames';

const fixedIds = (...values: number[]) => {
  let i = 0;
  // random() such that 10000 + floor(r * 90000) gives each value in turn
  return new FiveDigitIds(() => (values[Math.min(i++, values.length - 1)] - 10_000 + 0.5) / 90_000);
};

describe('tray names', () => {
  it.each([
    ['Foo.wav', 'TSSRN_Foo.wav'],
    ['TSSRN_TSSRN_Foo_wav', 'TSSRN_Foo.wav'],
    ['tessrn-Tssrn_Foo.flac', 'TSSRN_Foo.wav'],
    ['/home/me/Kick 01 (hard).aiff', 'TSSRN_Kick_01_hard.wav'],
    ['Bass_wavXLead_mp3_Final.wav', 'TSSRN_BassXLead_Final.wav'],
    ['Bass_wavelength.wav', 'TSSRN_Bass_wavelength.wav'],
    ['AlphaXTSSRN_Beta.wav', 'TSSRN_AlphaXBeta.wav'],
    ['DrumXdrum_hit.wav', 'TSSRN_Drum_hit.wav'],
    ['Pad_Kick_Morph_12_Snare_Morph_345.wav', 'TSSRN_Pad_Snare_Morph_345.wav'],
    ['TSSRN_.wav', 'TSSRN_SAMPLE.wav'],
    ['', 'TSSRN_SAMPLE.wav'],
    ['___.wav', 'TSSRN_SAMPLE.wav'],
  ])('%j is displayed as %s', (name, shown) => {
    expect(displayName(name)).toBe(shown);
  });

  it('sanitises runs of other characters and trims underscores', () => {
    expect(sanitizeName('  a  b__c--d!!')).toBe('a_b_c--d');
  });

  it('proposes a save name of at most 120 stem characters', () => {
    const long = `${'A'.repeat(130)}.wav`;
    expect(saveName(long)).toBe(`TSSRN_${'A'.repeat(120)}.wav`);
    expect(saveName('TSSRN_Foo_wav')).toBe('TSSRN_Foo.wav');
    expect(cleanStem('x'.repeat(5))).toBe('xxxxx');
  });

  it.each([
    ['/music/My Kick!.wav', 'TSSRN_My_Kick_12345.wav'],
    ['/music/tssrn_Snare.FLAC', 'TSSRN_Snare_12345.wav'],
    ['/music/!!!.mp3', 'TSSRN_Upload_12345.wav'],
    [`/music/${'B'.repeat(90)}.wav`, `TSSRN_${'B'.repeat(72)}_12345.wav`],
  ])('upload of %s is named %s', (path, name) => {
    expect(uploadName(path, fixedIds(12345))).toBe(name);
  });

  it('never hands out a five-digit id twice, even when the dice repeat', () => {
    const ids = fixedIds(12345);
    const first = ids.next();
    const second = ids.next();
    expect(first).toBe(12345);
    // 100 tries all gave 12345: the fallback counts the handed-out numbers.
    expect(second).toBe(10_001);
    const random = new FiveDigitIds();
    const seen = new Set(Array.from({ length: 500 }, () => random.next()));
    expect(seen.size).toBe(500);
    for (const n of seen) expect(n >= 10_000 && n <= 99_999).toBe(true);
  });

  it.each([
    ['Bass_v3.wav', ['bass_v7.wav', 'Other_v9.wav'], 'Bass_v8.wav'],
    ['TSSRN_Foo.wav', ['TSSRN_Foo.wav'], 'TSSRN_Foo_v1.wav'],
    ['TSSRN_Foo_v1_preview.wav', ['TSSRN_Foo_v2_processed.wav'], 'TSSRN_Foo_v3.wav'],
    ['Loop_processed_preview.wav', [], 'Loop_v1.wav'],
    ['.wav', [], 'TSSRN_SAMPLE_v1.wav'],
    ['Hit 2_v10.wav', ['Hit_2_v4.wav'], 'Hit_2_v11.wav'],
  ])('processing %s beside %j is named %s', (source, tray, name) => {
    expect(versionedProcessingName(source, tray)).toBe(name);
  });

  it.each([
    ['TSSRN_Foo.wav', 'Remodel', 'TSSRN_Foo_Remodel_v1.wav'],
    ['TSSRN_Foo_Remodel_v1.wav', 'Remodel', 'TSSRN_Foo_Remodel_v2.wav'],
    ['TSSRN_Foo_Remodel_v2.wav', 'Transmuta', 'TSSRN_Foo_Transmuta_v3.wav'],
    ['Foo_processed.wav', 'Transmuta', 'TSSRN_Foo_Transmuta_v1.wav'],
  ] as const)('resampling %s as %s is named %s', (source, kind, name) => {
    expect(resamplingResultName(source, kind)).toBe(name);
  });

  it.each([
    ['Name_v1.wav', 'Name.wav'],
    ['Name_V1', 'Name'],
    ['Name_v12.wav', 'Name_v12.wav'],
    ['Name_v1_more.wav', 'Name_v1_more.wav'],
  ])('the _v1 strip turns %s into %s', (name, stripped) => {
    expect(withoutV1(name)).toBe(stripped);
  });
});
