// The three.js scene behind both 3D waveform styles: one ring of vertices
// per shape point, drawn as a point cloud or as a closed sculpture, with
// orbit controls that auto-rotate until the user drags, and bloom (not on a
// software renderer). A frame is drawn only when the picture changes
// (turning, a drag settling, a new shape, colours or size), 15 or 30 a
// second at most: a still view costs nothing.
import * as THREE from 'three';
import { OrbitControls } from 'three/examples/jsm/controls/OrbitControls.js';
import { EffectComposer } from 'three/examples/jsm/postprocessing/EffectComposer.js';
import { OutputPass } from 'three/examples/jsm/postprocessing/OutputPass.js';
import { RenderPass } from 'three/examples/jsm/postprocessing/RenderPass.js';
import { UnrealBloomPass } from 'three/examples/jsm/postprocessing/UnrealBloomPass.js';
import { startFrameLoop, type Stoppable } from '../../polling/timers';
import type { AiRegion } from '../waveform/aiRegions';
import { SHAPE_POINTS, depthProfile, pointColour, type WholeResult } from './profile';

export type Waveform3DStyle = 'point-cloud' | 'sculpture';
export const AUTO_ROTATE_SPEED = -0.9;
// The shortest time between two drawn frames: 15 a second while the view
// turns by itself (about a third of a degree a frame), 30 while it is
// dragged. Each frame of the view costs the page a repaint.
export const MIN_FRAME_MS = 1000 / 15;
export const MIN_DRAG_FRAME_MS = 1000 / 30;
const BLOOM_SCALE = 0.5;

export interface SceneInputs {
  progress: number;
  playing: boolean;
  regions?: readonly AiRegion[];
  whole: WholeResult;
}

export interface WaveformScene {
  setShape(levels: readonly number[]): void;
  setDepth(rows: readonly (readonly number[])[] | null): void;
  setStyle(style: Waveform3DStyle): void;
  resumeRotation(): void;
  // The inputs (playhead, regions, result type) may have changed.
  refresh(): void;
  resize(width: number, height: number): void;
  dispose(): void;
}

// Mesa's llvmpipe and softpipe, Google's SwiftShader: GL on the processor.
const SOFTWARE_RENDERER = /llvmpipe|softpipe|swiftshader|software/i;

export function softwareRenderer(renderer: THREE.WebGLRenderer): boolean {
  const gl = renderer.getContext();
  const info = gl.getExtension('WEBGL_debug_renderer_info');
  const name = info ? gl.getParameter(info.UNMASKED_RENDERER_WEBGL) : gl.getParameter(gl.RENDERER);
  return typeof name === 'string' && SOFTWARE_RENDERER.test(name);
}

const RING = 28;
const BANDS = RING / 2;
const LENGTH = 7;

export function createWaveformScene(
  canvas: HTMLCanvasElement,
  options: {
    width: number; height: number; style: Waveform3DStyle; inputs: () => SceneInputs; onUserDrag: () => void;
    // Turning by itself until the user drags (the default), or still.
    autoRotate?: boolean;
  },
): WaveformScene {
  // The scene is drawn into the composer's own targets, so the canvas's
  // multisampling would only cost (much, on a software renderer).
  const renderer = new THREE.WebGLRenderer({ canvas, antialias: false });
  renderer.setPixelRatio(Math.min(2, window.devicePixelRatio || 1));
  renderer.setSize(options.width, options.height, false);
  renderer.setClearColor(0x02080a, 1);

  const scene = new THREE.Scene();
  const camera = new THREE.PerspectiveCamera(40, options.width / options.height, 0.1, 100);
  camera.position.set(0, 1.9, 5.6);
  scene.add(new THREE.AmbientLight(0x406060, 1.2));
  const key = new THREE.DirectionalLight(0xffffff, 2.2);
  key.position.set(3, 5, 4);
  scene.add(key);
  const rim = new THREE.PointLight(0x8cfff0, 30, 20);
  rim.position.set(-4, -2, -3);
  scene.add(rim);

  let levels: readonly number[] = new Array(SHAPE_POINTS).fill(0);
  let depth: Float32Array | null = null;
  const count = SHAPE_POINTS;
  const positions = new Float32Array(count * RING * 3);
  const colours = new Float32Array(count * RING * 3);
  const geometry = new THREE.BufferGeometry();
  geometry.setAttribute('position', new THREE.BufferAttribute(positions, 3));
  geometry.setAttribute('color', new THREE.BufferAttribute(colours, 3));
  const index: number[] = [];
  for (let i = 0; i + 1 < count; i += 1) {
    for (let k = 0; k < RING; k += 1) {
      const a = i * RING + k;
      const b = i * RING + ((k + 1) % RING);
      const c = a + RING;
      const d = b + RING;
      index.push(a, c, b, b, c, d);
    }
  }
  const meshGeometry = geometry.clone();
  meshGeometry.setIndex(index);
  meshGeometry.setAttribute('position', geometry.getAttribute('position'));
  meshGeometry.setAttribute('color', geometry.getAttribute('color'));

  const pointMaterial = new THREE.PointsMaterial({
    size: 0.03,
    vertexColors: true,
    transparent: true,
    opacity: 0.55,
    blending: THREE.AdditiveBlending,
    depthWrite: false,
  });
  const meshMaterial = new THREE.MeshStandardMaterial({
    vertexColors: true,
    metalness: 0.35,
    roughness: 0.3,
    emissive: new THREE.Color(0x0b2b28),
    side: THREE.DoubleSide,
  });
  const cloud = new THREE.Points(geometry, pointMaterial);
  const sculpture = new THREE.Mesh(meshGeometry, meshMaterial);
  scene.add(cloud, sculpture);

  const rebuild = () => {
    for (let i = 0; i < count; i += 1) {
      const x = (i / (count - 1) - 0.5) * LENGTH;
      const radius = 0.05 + (levels[i] ?? 0) * 1.3;
      for (let k = 0; k < RING; k += 1) {
        const angle = (k / RING) * Math.PI * 2;
        const band = k < BANDS ? k : RING - 1 - k;
        const d = depth ? 0.25 + 0.75 * depth[band * count + i] : 1;
        const at = (i * RING + k) * 3;
        positions[at] = x;
        positions[at + 1] = Math.sin(angle) * radius * (0.6 + 0.4 * d);
        positions[at + 2] = Math.cos(angle) * radius * d;
      }
    }
    geometry.getAttribute('position').needsUpdate = true;
    meshGeometry.computeVertexNormals();
    geometry.computeBoundingSphere();
    meshGeometry.computeBoundingSphere();
  };

  let lastColourKey = '';
  const recolour = () => {
    const inputs = options.inputs();
    const keyText = `${inputs.playing ? inputs.progress.toFixed(4) : 'idle'}|${inputs.whole}|${JSON.stringify(inputs.regions ?? [])}`;
    if (keyText === lastColourKey) return false;
    lastColourKey = keyText;
    const rgb = new Float32Array(3);
    for (let i = 0; i < count; i += 1) {
      pointColour(i / (count - 1), inputs.progress, inputs.playing, inputs.regions, inputs.whole, rgb, 0);
      for (let k = 0; k < RING; k += 1) colours.set(rgb, (i * RING + k) * 3);
    }
    geometry.getAttribute('color').needsUpdate = true;
    return true;
  };

  const setStyle = (style: Waveform3DStyle) => {
    cloud.visible = style === 'point-cloud';
    sculpture.visible = style === 'sculpture';
  };
  setStyle(options.style);
  rebuild();

  const controls = new OrbitControls(camera, canvas);
  controls.enablePan = false;
  controls.enableDamping = true;
  controls.autoRotate = options.autoRotate !== false;
  controls.autoRotateSpeed = AUTO_ROTATE_SPEED;
  let dragging = false;
  const onEnd = () => { dragging = false; };
  controls.addEventListener('end', onEnd);
  const onStart = () => {
    dragging = true;
    wake();
    if (!controls.autoRotate) return;
    controls.autoRotate = false;
    options.onUserDrag();
  };
  controls.addEventListener('start', onStart);
  // A drag or a wheel step moves the camera outside the loop.
  const onChange = () => wake();
  controls.addEventListener('change', onChange);

  const composer = new EffectComposer(renderer);
  composer.setSize(options.width, options.height);
  composer.addPass(new RenderPass(scene, camera));
  // The glow is a blur: worked out at half the size it looks the same and
  // costs a quarter. A renderer that runs on the processor goes without it:
  // there the glow alone took most of a core.
  const bloomSize = (width: number, height: number) =>
    new THREE.Vector2(Math.round(width * BLOOM_SCALE), Math.round(height * BLOOM_SCALE));
  const bloom = softwareRenderer(renderer) ? null : new UnrealBloomPass(bloomSize(options.width, options.height), 0.45, 0.2, 0.5);
  if (bloom) composer.addPass(bloom);
  composer.addPass(new OutputPass());

  // The loop runs while the picture changes and ends on the first frame
  // that would draw the same picture as the last; every change wakes it.
  let loop: Stoppable | undefined;
  let dirty = true;
  let lastDrawn = -Infinity;
  let lastUpdate: number | null = null;
  const step = (now: number) => {
    if (now - lastDrawn < (dragging ? MIN_DRAG_FRAME_MS : MIN_FRAME_MS)) return true;
    const seconds = lastUpdate === null ? 0 : Math.min(0.1, (now - lastUpdate) / 1000);
    lastUpdate = now;
    const moved = controls.update(seconds);
    const recoloured = recolour();
    if (!moved && !recoloured && !dirty) {
      lastUpdate = null;
      return false;
    }
    dirty = false;
    lastDrawn = now;
    composer.render();
    return true;
  };
  const wake = () => {
    if (loop?.running) return;
    loop = startFrameLoop(step);
  };
  const changed = () => {
    dirty = true;
    wake();
  };
  wake();

  return {
    setShape(next) {
      levels = next;
      rebuild();
      changed();
    },
    setDepth(rows) {
      depth = rows ? depthProfile(rows, count, BANDS) : null;
      rebuild();
      changed();
    },
    setStyle(style) {
      setStyle(style);
      changed();
    },
    resumeRotation() {
      controls.autoRotate = true;
      changed();
    },
    refresh: wake,
    resize(width, height) {
      renderer.setSize(width, height, false);
      composer.setSize(width, height);
      const glow = bloomSize(width, height);
      bloom?.setSize(glow.x, glow.y);
      camera.aspect = width / height;
      camera.updateProjectionMatrix();
      changed();
    },
    dispose() {
      loop?.stop();
      controls.removeEventListener('start', onStart);
      controls.removeEventListener('change', onChange);
      controls.removeEventListener('end', onEnd);
      controls.dispose();
      geometry.dispose();
      meshGeometry.dispose();
      pointMaterial.dispose();
      meshMaterial.dispose();
      bloom?.dispose();
      composer.dispose();
      renderer.dispose();
    },
  };
}
