import { useState } from 'react';
import { TUTORIAL_TOPICS, TUTORIAL_VIDEOS, tutorialHeading, type TutorialTopic } from '../tutorials';
import { Modal } from '../../controls/Modal';

export function TutorialsDialog({ onClose }: { onClose: () => void }) {
  const [topic, setTopic] = useState<TutorialTopic>(TUTORIAL_TOPICS[0]);
  const video = TUTORIAL_VIDEOS[topic];
  return (
    <Modal title="TUTORIALS" onClose={onClose} className="modal--wide" testId="tutorials-dialog">
      <div className="tutorials">
        <nav className="tutorials__topics">
          {TUTORIAL_TOPICS.map((t) => (
            <button type="button" key={t} className={`tutorials__topic${t === topic ? ' is-active' : ''}`}
              onClick={() => setTopic(t)}>
              {t}
            </button>
          ))}
        </nav>
        <section className="tutorials__panel">
          <h3 className="tutorials__heading">{tutorialHeading(topic)}</h3>
          {video ? (
            <video className="tutorials__video" src={video} controls />
          ) : (
            <div className="tutorials__soon">
              <div className="tutorials__soon-title">COMING SOON</div>
              <p>This tutorial is currently in production and will be available in a future update.</p>
            </div>
          )}
        </section>
      </div>
      <footer className="modal__buttons">
        <button type="button" className="hw-button" onClick={onClose}>CLOSE</button>
      </footer>
    </Modal>
  );
}
