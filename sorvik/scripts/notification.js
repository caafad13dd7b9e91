// The page's notification interface, served by the notification service.
let permissionSettable = false;
let permissionValue = 'default';
const permissionFromHost = !__TEMPLATE_windows__;

function setPermission(value) {
  permissionSettable = true;
  try {
    window.Notification.permission = value;
  } finally {
    permissionSettable = false;
  }
}

window.Notification = function (title, options) {
  const opts = options || {};
  // Throws for a frozen object even outside strict mode, so nothing is sent.
  Object.assign(opts, { title });
  Object.freeze(opts);
  // Nobody waits for the answer; a refusal must not surface as an unhandled rejection.
  window.__SORVIK_INTERNALS__.invoke('plugin:notification|notify', { options: opts }).catch(() => {});
};

window.Notification.requestPermission = async function () {
  const answer = await window.__SORVIK_INTERNALS__.invoke('plugin:notification|request_permission');
  setPermission(answer);
  return answer;
};

Object.defineProperty(window.Notification, 'permission', {
  enumerable: true,
  get: () => permissionValue,
  set: (value) => {
    if (!permissionSettable) throw new Error('Readonly property');
    permissionValue = value;
  }
});

(permissionFromHost
  ? window.__SORVIK_INTERNALS__.invoke('plugin:notification|is_permission_granted')
  : Promise.resolve(permissionValue === 'granted')
).then((granted) => setPermission(granted ? 'granted' : 'denied'), () => {});
