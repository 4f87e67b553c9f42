import { useStore } from '../../state/store';
import { LaneSurface } from '../../controls/automation/AutomationLane';
import { AutomationStroke } from '../../controls/automation/automationStroke';
import type { AutomationPoint } from '../../controls/automation/automationParams';
import { curveOf, curveValueLabel, laneTitle } from './automationCurves';
import type { Forge, ForgeView, LaneTarget } from './forge';
import { blendForgeBackStroke, drawnPoints, easedValueAt } from './laneDrawing';
import { fractionToPosition, laneSpan, positionToFraction } from './timeline';

const clamp01 = (v: number) => Math.min(1, Math.max(0, v));

// A region's curve drawn over the whole timeline: the pointer is read on
// the timeline (with the RATTLEX warp) and then inside the region's span.
export function ForgeLane({ forge, view, target }: { forge: Forge; view: ForgeView; target: LaneTarget }) {
  const s = view.forge;
  const { region, key } = target;
  const span = laneSpan(s, region);
  const width = span.to - span.from;
  const toTimeline = (x: number) => positionToFraction(span.from + x * width, s.snareMode);
  const playhead = useStore(forge.playhead.store, (p) => p);
  const points = curveOf(s.automationCurves, region, key);
  const dotY = playhead.active && playhead.region === region ? easedValueAt(points, playhead.x) : null;

  const path = (shown: readonly AutomationPoint[]) => drawnPoints(shown)
    .map((p, i) => `${i === 0 ? 'M' : 'L'} ${(toTimeline(p.x) * 1000).toFixed(1)} ${((1 - p.y) * 100).toFixed(2)}`).join(' ');
  const left = positionToFraction(span.from, s.snareMode);
  const right = positionToFraction(span.to, s.snareMode);
  return (
    <LaneSurface className="forge-lane" testId="rondelay-automation-lane" points={points} title={laneTitle(region, key)}
      labels={[curveValueLabel(key, 1), curveValueLabel(key, 0.5), curveValueLabel(key, 0)]}
      onHide={() => forge.hideLane()}
      toLane={(fx, fy) => ({
        x: width > 0 ? clamp01((fractionToPosition(fx, s.snareMode) - span.from) / width) : 0,
        y: clamp01(fy),
      })}
      newStroke={(original) => new AutomationStroke(original, blendForgeBackStroke)}
      onCommit={(finished) => void forge.automation.setCurve(region, key, finished)}
      path={path}>
      <span className="forge-lane__span" style={{ left: `${left * 100}%`, width: `${(right - left) * 100}%` }} />
      {dotY !== null ? (
        <span className="forge-lane__dot" data-testid="rondelay-automation-dot"
          style={{ left: `${toTimeline(playhead.x) * 100}%`, top: `${(1 - dotY) * 100}%` }} />
      ) : null}
    </LaneSurface>
  );
}
