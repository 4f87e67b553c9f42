import { useEffect, useRef, useState } from 'react';
import { SHAPE_POINTS } from '../../displays/waveform3d/profile';
import { createWaveformScene, type WaveformScene } from '../../displays/waveform3d/waveformScene';
import { errorText } from '../../native/invoke';
import type { Specimen } from './dravelBrute';
import { specimenLevels } from './dravelNames';

const WIDTH = 300;
const HEIGHT = 150;
const idle = { progress: 0, playing: false, whole: null };

// The morph as a 3D specimen: drag to rotate, wheel to zoom; it holds still
// (and draws nothing) until the producer moves it.
export function MorphSpecimen({ specimen }: { specimen: Specimen | null }) {
  const canvas = useRef<HTMLCanvasElement>(null);
  const scene = useRef<WaveformScene | null>(null);
  const [failed, setFailed] = useState(false);

  useEffect(() => {
    if (!canvas.current) return;
    try {
      scene.current = createWaveformScene(canvas.current, {
        width: WIDTH, height: HEIGHT, style: 'point-cloud', inputs: () => idle, onUserDrag: () => {}, autoRotate: false,
      });
    } catch (error) {
      console.error('DRAVEL specimen failed:', errorText(error));
      setFailed(true);
    }
    return () => {
      scene.current?.dispose();
      scene.current = null;
    };
  }, []);

  useEffect(() => {
    scene.current?.setShape(specimen ? specimenLevels(specimen.peaks, SHAPE_POINTS) : new Array(SHAPE_POINTS).fill(0));
    scene.current?.setDepth(specimen?.spectrogram ?? null);
  }, [specimen]);

  return (
    <div className="dravel-specimen" data-testid="dravel-specimen" data-points={specimen?.peaks.length ?? 0}
      data-webgl={failed ? 'missing' : 'ready'} style={{ opacity: specimen ? 1 : 0.25 }}>
      {failed ? <div className="dravel-specimen__fallback">{specimen ? 'SPECIMEN READY' : 'NO SPECIMEN'}</div>
        : <canvas ref={canvas} width={WIDTH} height={HEIGHT} style={{ width: WIDTH, height: HEIGHT, display: 'block' }} />}
    </div>
  );
}
