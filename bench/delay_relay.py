#!/usr/bin/env python3
"""A TCP relay on 127.0.0.1 that holds every byte for a fixed delay in each direction,
so that a loopback server looks like one across a long link (no bandwidth limit, no loss).

    python3 delay_relay.py TARGET_PORT DELAY_MS PORT_FILE

Listens on a free port of 127.0.0.1, writes its number into PORT_FILE once it accepts,
and forwards every connection to 127.0.0.1:TARGET_PORT. Runs until killed.
"""
import asyncio
import os
import sys


async def pump(reader, writer, delay):
    """Copies reader to writer, each chunk written `delay` seconds after it was read."""
    loop = asyncio.get_running_loop()
    queue = asyncio.Queue()

    async def receive():
        while True:
            data = await reader.read(1 << 20)
            await queue.put((loop.time() + delay, data))
            if not data:
                return

    async def send():
        while True:
            due, data = await queue.get()
            wait = due - loop.time()
            if wait > 0:
                await asyncio.sleep(wait)
            if not data:
                if writer.can_write_eof():
                    writer.write_eof()
                return
            writer.write(data)
            await writer.drain()

    try:
        await asyncio.gather(receive(), send())
    except (ConnectionError, OSError):
        pass


async def serve(target_port, delay):
    async def handle(client_reader, client_writer):
        try:
            server_reader, server_writer = await asyncio.open_connection("127.0.0.1", target_port)
        except OSError:
            client_writer.close()
            return
        await asyncio.gather(pump(client_reader, server_writer, delay),
                             pump(server_reader, client_writer, delay))
        for w in (client_writer, server_writer):
            w.close()

    return await asyncio.start_server(handle, "127.0.0.1", 0)


def main():
    if len(sys.argv) != 4:
        sys.exit("usage: delay_relay.py TARGET_PORT DELAY_MS PORT_FILE")
    target_port, delay_ms, port_file = int(sys.argv[1]), float(sys.argv[2]), sys.argv[3]

    async def run():
        server = await serve(target_port, delay_ms / 1000.0)
        port = server.sockets[0].getsockname()[1]
        tmp = port_file + ".tmp"
        with open(tmp, "w") as f:
            f.write("%d\n" % port)
        os.rename(tmp, port_file)
        async with server:
            await server.serve_forever()

    asyncio.run(run())


if __name__ == "__main__":
    main()
