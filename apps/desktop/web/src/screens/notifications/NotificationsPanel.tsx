import { Modal } from "../../components/Modal";
import { VirtualList } from "../../components/VirtualList";
import { useAppStore } from "../../state/app";
import { t } from "../../texts";

export function NotificationsPanel() {
  const open = useAppStore((s) => s.notificationsOpen);
  const notifications = useAppStore((s) => s.notifications);
  const { setNotificationsOpen, clearNotifications } = useAppStore.getState();
  if (!open) return null;
  return (
    <Modal title={t("notifications.title")} onClose={() => setNotificationsOpen(false)} wide testId="notifications">
      {notifications.length === 0 ? (
        <p className="muted">{t("notifications.empty")}</p>
      ) : (
        <>
          <div className="notification-list">
            <VirtualList
              items={notifications}
              rowHeight={60}
              label={t("notifications.title")}
              getKey={(n) => n.id}
              renderRow={(n) => (
                <div className="notification-row">
                  <strong>{n.title}</strong>
                  <span className="muted">{n.body}</span>
                </div>
              )}
            />
          </div>
          <div className="modal-actions">
            <button onClick={clearNotifications}>{t("notifications.clear")}</button>
          </div>
        </>
      )}
    </Modal>
  );
}
