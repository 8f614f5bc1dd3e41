"""The two loopback servers of a bench run: Debian's nginx with a private
prefix, configuration and port, and the delaying server for the slow
scenario. Both are children of the bench and stopped by it; the system's
nginx service is never touched."""

import os
import signal
import socket
import subprocess
import sys
import time

NGINX_CONF = """\
worker_processes {workers};
daemon off;
master_process on;
pid {prefix}/nginx.pid;
error_log {prefix}/error.log warn;
{user}
events {{ worker_connections {connections}; }}
http {{
    include /etc/nginx/mime.types;
    default_type application/octet-stream;
    client_body_temp_path {prefix}/body;
    proxy_temp_path {prefix}/proxy;
    fastcgi_temp_path {prefix}/fastcgi;
    uwsgi_temp_path {prefix}/uwsgi;
    scgi_temp_path {prefix}/scgi;
{http}}}
"""

LOOPBACK_SITE = """\
    access_log off;
    sendfile on;
    tcp_nopush on;
    keepalive_timeout 60s;
    keepalive_requests 100000;
    # Pages made in one second share size and time, so their ETags would be
    # equal too, and wget2 scans only one page of each ETag.
    etag off;
    server {{
        listen 127.0.0.1:{port};
        root {root};
    }}
"""


def nginx_conf(prefix, http, workers=1, connections=512):
    """A private nginx's configuration, everything it writes under prefix;
    http: what goes into its http block."""
    # As root the workers would drop to nobody, who may not read the site.
    user = "user root root;" if os.geteuid() == 0 else ""
    return NGINX_CONF.format(prefix=prefix, user=user, workers=workers, connections=connections, http=http)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for_port(port, process, seconds=15):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if process.poll() is not None:
            raise RuntimeError("the server on port %d exited early" % port)
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError("nothing listens on port %d" % port)


class Server:
    def __init__(self, command, port, log):
        self.port = port
        self.process = subprocess.Popen(command, stdout=log, stderr=subprocess.STDOUT)
        wait_for_port(port, self.process)

    def stop(self):
        if self.process.poll() is None:
            # nginx stops at once on TERM; QUIT would wait for kept-alive clients.
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


def start_nginx(root, prefix):
    os.makedirs(prefix, exist_ok=True)
    port = free_port()
    conf = os.path.join(prefix, "nginx.conf")
    with open(conf, "w") as f:
        f.write(nginx_conf(prefix, LOOPBACK_SITE.format(port=port, root=root)))
    log = open(os.path.join(prefix, "nginx.out"), "w")
    return Server(["nginx", "-p", prefix, "-c", conf, "-e", os.path.join(prefix, "error.log")], port, log)


def start_slow_server(root, prefix, delay, flaky=0, real_pages=None):
    """flaky: about one picture in that many answers its first request with 503.
    real_pages: the JPEG that answers every picture address, root being the
    real pages' folder."""
    port = free_port()
    kind = "-flaky" if flaky else "-realpages" if real_pages else ""
    log = open(os.path.join(prefix, "slowserver%s.out" % kind), "w")
    script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "slowserver.py")
    command = [sys.executable, script, root, str(port), str(delay)]
    if flaky:
        command += ["--flaky", str(flaky)]
    if real_pages:
        command += ["--real-pages", real_pages]
    return Server(command, port, log)
