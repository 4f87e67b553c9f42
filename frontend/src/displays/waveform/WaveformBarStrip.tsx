import '../displays.css';
import { useEffect, useMemo, useRef, useState, type PointerEvent } from 'react';
import { AI_REGION_COLOURS, barRatio, regionTintAt, type AiRegion } from './aiRegions';
import { CropDrag } from './cropSelection';
import { PLACEHOLDER_BAR_HEIGHT, barCount, barHeight, placeholderBarCount } from './levelLaw';
import { StripLoader, type StripView } from './stripLoader';
import { readWaveform, type WaveformInput } from './waveformSource';

export interface CropOptions {
  snapMs: number;
  // The owner's length of the sample; the waveform's own when absent.
  durationMs?: number;
  selection: { startRatio: number; endRatio: number } | null;
  onSelect: (startRatio: number, endRatio: number) => void;
  onClear: () => void;
}

export interface WaveformBarStripProps {
  nativePath?: string | null;
  url?: string | null;
  large?: boolean;
  bars?: number;
  previewOnly?: boolean;
  busyLabel?: string;
  crop?: CropOptions;
  regions?: readonly AiRegion[];
  baseColour?: string;
  read?: (input: WaveformInput) => Promise<WaveformData>;
}

type WaveformData = Awaited<ReturnType<typeof readWaveform>>;

const pointerRatio = (event: PointerEvent<HTMLElement>) => {
  const rect = event.currentTarget.getBoundingClientRect();
  return rect.width > 0 ? (event.clientX - rect.left) / rect.width : 0;
};

// The bar strip of the tray slots, the rack card and the resampling dialogs.
export function WaveformBarStrip(props: WaveformBarStripProps) {
  const { nativePath, url, large = false, previewOnly = false, busyLabel, crop, regions, baseColour = '#8cfff0' } = props;
  const n = barCount(large, props.bars);
  const [view, setView] = useState<StripView>({ levels: null, durationMs: 0, busy: false });
  const [live, setLive] = useState<[number, number] | null>(null);
  const read = props.read ?? readWaveform;
  const readRef = useRef(read);
  readRef.current = read;
  const cropRef = useRef(crop);
  cropRef.current = crop;
  const durationRef = useRef(0);
  durationRef.current = crop?.durationMs ?? view.durationMs;
  const hasBusyLabel = busyLabel !== undefined && busyLabel !== '';
  const busyRef = useRef(hasBusyLabel);
  busyRef.current = hasBusyLabel;

  useEffect(() => {
    const loader = new StripLoader({
      read: (input) => readRef.current(input),
      log: (message, detail) => console.error(message, detail),
      onChange: setView,
    });
    if (nativePath || url) void loader.load({ nativePath, url, points: n, previewOnly }, busyRef.current);
    else setView({ levels: null, durationMs: 0, busy: false });
    return () => loader.dispose();
  }, [nativePath, url, n, large, previewOnly]);

  const drag = useMemo(
    () =>
      new CropDrag({
        durationMs: () => durationRef.current,
        snapMs: crop?.snapMs ?? 0,
        onSelect: (start, end) => cropRef.current?.onSelect(start, end),
      }),
    [crop?.snapMs],
  );

  const levels = view.levels;
  const selection = live ?? (crop?.selection ? [crop.selection.startRatio, crop.selection.endRatio] : null);
  const pointerHandlers = crop
    ? {
        onPointerDown: (event: PointerEvent<HTMLDivElement>) => {
          if (!drag.press(pointerRatio(event), event.button)) return;
          event.currentTarget.setPointerCapture?.(event.pointerId);
          setLive(drag.live);
        },
        onPointerMove: (event: PointerEvent<HTMLDivElement>) => {
          if (!drag.dragging) return;
          drag.move(pointerRatio(event));
          setLive(drag.live);
        },
        onPointerUp: (event: PointerEvent<HTMLDivElement>) => {
          if (!drag.dragging) return;
          drag.release(pointerRatio(event));
          setLive(null);
        },
        onPointerCancel: () => {
          drag.cancel();
          setLive(null);
        },
        onDoubleClick: () => cropRef.current?.onClear(),
      }
    : {};

  return (
    <div
      className={`waveform-strip${large ? ' waveform-strip--large' : ''}${crop ? ' waveform-strip--crop' : ''}`}
      data-state={levels ? 'ready' : 'placeholder'}
      style={{ position: 'relative', display: 'flex', alignItems: 'center', gap: (levels?.length ?? 0) > 120 ? 0 : 1, height: large ? 48 : 24 }}
      {...pointerHandlers}
    >
      {levels
        ? levels.map((level, i) => {
            const tint = regionTintAt(barRatio(i, levels.length), regions);
            return (
              <span
                key={i}
                className="waveform-strip__bar"
                style={{
                  flex: 1,
                  height: barHeight(level, large),
                  background: tint.type ? AI_REGION_COLOURS[tint.type] : baseColour,
                  opacity: tint.opacity,
                }}
              />
            );
          })
        : Array.from({ length: placeholderBarCount(large) }, (_, i) => (
            <span
              key={i}
              className="waveform-strip__bar waveform-strip__bar--placeholder"
              style={{ flex: 1, height: PLACEHOLDER_BAR_HEIGHT, background: baseColour, opacity: 0.35 }}
            />
          ))}
      {selection && (
        <span
          className="waveform-strip__selection"
          data-start={selection[0]}
          data-end={selection[1]}
          style={{
            position: 'absolute',
            top: 0,
            bottom: 0,
            left: `${selection[0] * 100}%`,
            width: `${(selection[1] - selection[0]) * 100}%`,
            background: 'rgba(255, 255, 255, 0.18)',
            pointerEvents: 'none',
          }}
        />
      )}
      {hasBusyLabel && view.busy && <span className="waveform-strip__busy">{busyLabel}</span>}
    </div>
  );
}
