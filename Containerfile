# imprimo-cli and imprimo on Debian 12 slim, with their runtime libraries
# only, for batch work on many machines (deploy/k8s/ runs it as a Job):
#   podman build -t imprimo:1.0 -f Containerfile .
#   podman run --rm --user "$(id -u):$(id -g)" -v "$PWD:/data" imprimo:1.0 embed --watermark mark.bmp \
#       --key-file imprimo.key --format png -o marked photos/*.jpg
# scripts/build-image.sh builds it when podman or docker is installed.

# Build: the release tree without tests or benchmarks, and its Debian package.
FROM debian:12 AS build
WORKDIR /src
COPY . .
RUN rm -rf build \
 && bash scripts/package.sh -DIMPRIMO_BUILD_TESTS=OFF -DIMPRIMO_BUILD_BENCH=OFF

# Run: the package and what its Depends pulls in, nothing else.
FROM debian:12-slim
COPY --from=build /src/build/package/ /tmp/package/
RUN apt-get update \
 && apt-get install -y --no-install-recommends /tmp/package/imprimo_*.deb \
 && rm -rf /var/lib/apt/lists/* /tmp/package \
 && useradd --system --uid 10001 --user-group --no-create-home imprimo
USER 10001:10001
WORKDIR /data
ENTRYPOINT ["imprimo-cli"]
CMD ["--help"]
