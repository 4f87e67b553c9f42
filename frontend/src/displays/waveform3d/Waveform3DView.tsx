import '../displays.css';
import { useEffect, useRef, useState } from 'react';
import { errorText } from '../../native/invoke';
import type { AiRegion } from '../waveform/aiRegions';
import { WaveformBarStrip } from '../waveform/WaveformBarStrip';
import { readWaveform, type WaveformData, type WaveformInput } from '../waveform/waveformSource';
import type { WholeResult } from './profile';
import { ShapeLoader } from './shapeLoader';
import { createWaveformScene, type SceneInputs, type Waveform3DStyle, type WaveformScene } from './waveformScene';

export const STYLE_LABELS: Record<Waveform3DStyle, string> = { 'point-cloud': 'Point Cloud', sculpture: 'Sculpture' };

export interface Waveform3DViewProps {
  nativePath?: string | null;
  progress?: number;
  playing?: boolean;
  regions?: readonly AiRegion[];
  wholeResult?: WholeResult;
  width?: number;
  height?: number;
  read?: (input: WaveformInput) => Promise<WaveformData>;
}

const nextFrame = () => new Promise<void>((resolve) => window.requestAnimationFrame(() => resolve()));

// The rack card's 3D waveform ("Point Cloud" or "Sculpture"). Without WebGL
// it falls back to the flat bar strip.
export function Waveform3DView(props: Waveform3DViewProps) {
  const { nativePath, width = 420, height = 170 } = props;
  const canvas = useRef<HTMLCanvasElement>(null);
  const scene = useRef<WaveformScene | null>(null);
  const [style, setStyle] = useState<Waveform3DStyle>('point-cloud');
  const [rotating, setRotating] = useState(true);
  const [failed, setFailed] = useState(false);
  const inputs = useRef<SceneInputs>({ progress: 0, playing: false, whole: null });
  inputs.current = {
    progress: props.progress ?? 0,
    playing: props.playing === true,
    regions: props.regions,
    whole: props.wholeResult ?? null,
  };
  const styleRef = useRef(style);
  styleRef.current = style;
  const readRef = useRef(props.read ?? readWaveform);
  readRef.current = props.read ?? readWaveform;

  useEffect(() => {
    if (!canvas.current) return;
    try {
      scene.current = createWaveformScene(canvas.current, {
        width,
        height,
        style: styleRef.current,
        inputs: () => inputs.current,
        onUserDrag: () => setRotating(false),
      });
    } catch (error) {
      console.error('3D waveform failed:', errorText(error));
      setFailed(true);
    }
    return () => {
      scene.current?.dispose();
      scene.current = null;
    };
  }, []);

  // The playhead, regions or result type may have moved: the scene looks.
  useEffect(() => scene.current?.refresh());
  useEffect(() => scene.current?.resize(width, height), [width, height]);
  useEffect(() => scene.current?.setStyle(style), [style]);

  useEffect(() => {
    if (failed || !nativePath) return;
    const loader = new ShapeLoader({
      read: (input) => readRef.current(input),
      nextFrame,
      log: (message, detail) => console.error(message, detail),
      onShape: (levels) => scene.current?.setShape(levels),
      onDepth: (rows) => scene.current?.setDepth(rows),
    });
    scene.current?.setShape(new Array(260).fill(0));
    void loader.load(nativePath);
    return () => loader.dispose();
  }, [nativePath, failed]);

  return (
    <div className="waveform-3d" data-style={style} data-webgl={failed ? 'missing' : 'ready'} style={{ position: 'relative', width }}>
      <select
        className="waveform-3d__mode"
        aria-label="3D waveform display mode"
        title="3D waveform display mode"
        value={style}
        onChange={(event) => setStyle(event.target.value as Waveform3DStyle)}
      >
        {(Object.keys(STYLE_LABELS) as Waveform3DStyle[]).map((value) => (
          <option key={value} value={value}>
            {STYLE_LABELS[value]}
          </option>
        ))}
      </select>
      {failed ? (
        <WaveformBarStrip nativePath={nativePath} large regions={props.regions} read={props.read} />
      ) : (
        <canvas ref={canvas} className="waveform-3d__canvas" style={{ width, height, display: 'block' }} />
      )}
      {!rotating && !failed && (
        <button
          type="button"
          className="waveform-3d__resume"
          onClick={() => {
            scene.current?.resumeRotation();
            setRotating(true);
          }}
        >
          Resume automatic rotation
        </button>
      )}
    </div>
  );
}
